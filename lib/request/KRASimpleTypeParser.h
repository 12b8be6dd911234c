// Answer parsers of single values and of value lists: they read children of
// the command's result element into the caller's variables, which must
// outlive the request.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRARequestComplexAnswer.h"
#include "msg/KRAMessageIterator.h"

#include <string>
#include <vector>

// Reads the child with dictionary identifier id into out (T is std::string,
// int or bool) and returns the read's result: any failure, a missing child
// included, breaks the reply.
template <class T>
class KRA_EXPORT KRASimpleTypeParser : public KRARequestComplexAnswer {
public:
    KRASimpleTypeParser(T& out, int id) : m_out(&out), m_id(id) {}

    int parse(KRARequestContext*, KRAMessageIterator* reply) override
    {
        return reply->getValue(m_out, m_id);
    }

private:
    T* m_out;
    int m_id;
};

extern template class KRASimpleTypeParser<std::string>;
extern template class KRASimpleTypeParser<int>;
extern template class KRASimpleTypeParser<bool>;

// Reads the Base64 text of the child with identifier id, decoded, into out;
// every failure is -1.
class KRA_EXPORT KRAString64BaseParser : public KRARequestComplexAnswer {
public:
    KRAString64BaseParser(std::string& out, int id) : m_out(&out), m_id(id) {}

    int parse(KRARequestContext* context, KRAMessageIterator* reply) override;

private:
    std::string* m_out;
    int m_id;
};

// Appends the value of every child with identifier id, in document order, to
// out (never cleared); a value that cannot be read is appended as
// failedValue(). No such child: -1 when the list is required, else 0.
template <class T>
class KRA_EXPORT KRASimpleTypeListParser : public KRARequestComplexAnswer {
public:
    KRASimpleTypeListParser(std::vector<T>& out, int id, bool required)
        : m_out(&out), m_id(id), m_required(required)
    {}

    int parse(KRARequestContext*, KRAMessageIterator* reply) override
    {
        if (reply->firstChild(m_id) != 0)
            return m_required ? -1 : 0;
        do {
            T value;
            if (reply->getValue(&value, 0) != 0)
                value = failedValue();
            m_out->push_back(value);
        } while (reply->nextSibling(m_id) == 0);
        reply->seekUp();
        return 0;
    }

private:
    static T failedValue();

    std::vector<T>* m_out;
    int m_id;
    bool m_required;
};

// An unreadable number is -1; an unreadable text is the empty text.
template <>
inline int KRASimpleTypeListParser<int>::failedValue()
{
    return -1;
}

template <>
inline std::string KRASimpleTypeListParser<std::string>::failedValue()
{
    return std::string();
}

extern template class KRASimpleTypeListParser<int>;
extern template class KRASimpleTypeListParser<std::string>;
