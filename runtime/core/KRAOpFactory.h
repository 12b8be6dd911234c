// Factories of operators: each names an operator kind, gives the queue limit
// of the accessers made for it and makes its operators and accessers. The
// factories that register form the process's operator vocabulary.
#pragma once

#include "common/Compiler.h"

#include <string>
#include <vector>

class KRAAccesser;
class KRAOperator;

class KRA_EXPORT KRAOpFactory {
public:
    static constexpr int kDefaultQueueLimit = 32;

    // Registers the factory in the vocabulary, after those before it.
    KRAOpFactory(const std::string& name, int queueLimit);
    // Not registered; the queue limit is the default.
    explicit KRAOpFactory(const std::string& name);
    // The vocabulary keeps its entry: nothing removes a factory.
    virtual ~KRAOpFactory();

    KRAOpFactory(const KRAOpFactory&) = delete;
    KRAOpFactory& operator=(const KRAOpFactory&) = delete;

    // Owned by the caller.
    virtual KRAOperator* newOperator() = 0;
    virtual KRAAccesser* newAccesser(KRAOperator* owner) = 0;

    const char* getID() const { return m_name.c_str(); }
    void setID(const std::string& name) { m_name = name; }
    int getQueueLimit() const { return m_queueLimit; }

private:
    int m_queueLimit;
    std::string m_name;
};

// The registered factories in order of registration; null until the first
// registers.
extern KRA_EXPORT std::vector<KRAOpFactory*>* OpVocabulary;

// True when factory carries exactly this name.
struct KRA_EXPORT CompareOpFactoryName {
    bool operator()(const std::string& name, const KRAOpFactory* factory) const;
};

// Runs the first registered operator named name in this process on fd, a
// socket already connected to its director, until the link ends; then the
// process exits with status 0. -1 when no factory has the name or it makes
// no operator.
extern "C" KRA_EXPORT int startOperator(const char* name, int fd);
