// The cursor through which every part of the system reads and writes message
// elements: by paths of element names or by dictionary numbers, with typed values.
#pragma once

#include "common/Compiler.h"
#include "common/IDRangeArray.h"

#include <memory>
#include <string>

class KRAMessage;

// Abstract cursor; each form supplies its own. Results: 0 success, -1 failure,
// -2 (VE operations only) when a VE lies outside the sender's rights.
// Paths: "a/b" below the current element, "/a/b" below the root, "" the
// current element. Ids: dictionary numbers, 0 the current element itself.
class KRA_EXPORT KRAMessageIterator {
public:
    explicit KRAMessageIterator(KRAMessage* message);
    explicit KRAMessageIterator(KRAMessageIterator* other);
    virtual ~KRAMessageIterator();

    virtual KRAMessage* getMessage();
    virtual KRAMessageIterator* newIterator() = 0;
    virtual int seekRoot();
    virtual int seekUp() = 0;
    virtual int seek(const std::string& path) = 0;
    virtual int newChild(const std::string& name, const std::string& ns) = 0;
    virtual int firstChild(const std::string& name) = 0;
    virtual int nextSibling() = 0;
    virtual int nextSibling(const std::string& name) = 0;
    virtual std::string curName() = 0;
    virtual int firstChild() = 0;
    virtual int decodeFromChild(char** bytes, int* length) = 0;
    virtual int encodeToChild(char* bytes, int length) = 0;
    virtual char* toTextFromChild() = 0;
    virtual int fromTextToChild(char* text) = 0;
    virtual int deleteFromChild() = 0;
    virtual char* toText();
    virtual int decode(char** bytes, int* length);

    // Values by path; the cursor does not move.
    virtual int getValueBase64(std::string* out, const std::string& path) = 0;
    virtual int getValue(std::string* out, const std::string& path) = 0;
    virtual int getValue(int* out, const std::string& path) = 0;
    virtual int getValue(bool* out, const std::string& path);
    virtual int getValueLongLong(long long* out, const std::string& path) = 0;
    virtual int getValueDouble(double* out, const std::string& path) = 0;
    virtual int getValueTime(long* out, const std::string& path) = 0;
    virtual int putValueBase64(const std::string& data, const std::string& path) = 0;
    virtual int putValue(const std::string& text, const std::string& path) = 0;
    virtual int putValueLongLong(long long value, const std::string& path) = 0;
    virtual int putValueDouble(double value, const std::string& path) = 0;
    virtual int putValue(int value, const std::string& path) = 0;
    virtual int putValueTime(long seconds, const std::string& path) = 0;

    // newChild and putValue with the names as C strings, as literals give
    // them: the same results as the std::string calls above. Not virtual:
    // the binary cursor serves them without making std::string copies of the
    // names; every other cursor gets the std::string calls.
    int newChild(const char* name, const char* ns);
    int putValue(int value, const char* path);

    // Navigation by id: -1 here; forms that know ids override.
    virtual int seek(int id);
    virtual int newChild(int id, int nsid);
    virtual int firstChild(int id);
    virtual int nextSibling(int id);

    virtual int seekPresence(int id);
    virtual int seekPresence(const std::string& path);
    virtual int putChild(int id, int nsid);
    virtual int putChild(const std::string& name, const std::string& ns);

    virtual int putValueBase64(const char* data, int length, int id);
    virtual int putValue(const char* data, int length, int id);

    // Values by id; here only id 0 (the current element) is served.
    virtual int getValueBase64(std::string* out, int id);
    virtual int getValue(std::string* out, int id);
    virtual int getValue(int* out, int id);
    virtual int getValue(bool* out, int id);
    virtual int getValueLongLong(long long* out, int id);
    virtual int getValueDouble(double* out, int id);
    virtual int getValueTime(long* out, int id);
    // The child id (0: the current element) as a decimal integer that fills
    // its whole value; 0, or -1 with *out untouched. Unlike getValueLongLong,
    // which reads the leading number of a text, "12x" or "abc" is refused.
    // Here the value's text is read and checked; forms that store numbers
    // read them without making a text.
    virtual int getValueWholeLongLong(long long* out, int id);
    virtual int putValueBase64(const std::string& data, int id);
    virtual int putValue(const std::string& text, int id);
    virtual int putValueLongLong(long long value, int id);
    virtual int putValueDouble(double value, int id);
    virtual int putValue(int value, int id);
    virtual int putValueTime(long seconds, int id);

    // Forgets that the remembered position is valid.
    virtual void invalidate() = 0;

    // Copy-on-write hook run before every write.
    int validateInternals();

    // VE ids and lists checked against the message's VE rights.
    int getVE(int* veid, const char* name);
    int getVEList(IDRangeArray& set, bool check);
    int putVE(int veid, const char* name, bool grant);
    int putVEList(const IDRangeArray& set, bool grant);
    bool checkAccess(int id);
    bool checkRootAccess() { return checkAccess(0); }

    int getOrigin(std::string* out);
    KRAMessage* genReply(std::string name);

protected:
    // Writes set as a new last child "ve_list" of the current node (a "veid"
    // per single id, a "ve_range" of "start_veid"/"end_veid" per range) and
    // stays on the current node. Forms may write the whole list at once.
    virtual int appendVEList(const IDRangeArray& set);

    KRAMessage* m_message;

private:
    // What reading VE ids gave: all read, a failure, or an id outside the
    // sender's rights; only the public calls turn it into 0, -1 or -2.
    enum class VERead { Read, Failed, Denied };

    VERead readVeidChildren(IDRangeArray& set, bool check);
    VERead readVeRange(IDRangeArray& set, bool check);
    static int resultOf(VERead outcome);
};

// Holds a cursor its user owns (newIterator() hands out such cursors) and
// deletes it with the holder.
using KRAMessageIteratorPtr = std::unique_ptr<KRAMessageIterator>;
