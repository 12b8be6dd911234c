// The protocol message: a tree of named elements rooted at "packet", shared
// cheaply between holders and copied on the first write (copy on write).
#pragma once

#include "common/AutoDestroy.h"
#include "common/Compiler.h"
#include "msg/KRAAuthorization.h"

#include <atomic>
#include <cstdint>
#include <string>

class KRAMessageIterator;
class KRAMsgFactory;

// Abstract message; each form (binary packet, XML document) keeps the tree in
// its own internals. Messages are made by factories and end with destroy(),
// never with delete. Results: 0 success, -1 failure, unless stated.
class KRA_EXPORT KRAMessage {
public:
    KRAMessage();
    virtual ~KRAMessage();

    // Form operations (see each form for details).
    virtual int init(char* bytes, int length) = 0;
    virtual int create(const char* rootName) = 0;
    // Releases this holder; the tree ends with its last holder.
    virtual void destroy();
    // First writes pending VE rights; the buffer comes from malloc.
    virtual int decode(char** bytes, int* length, KRAMessageIterator* cursor = nullptr) = 0;
    virtual int encode(char* bytes, int length, KRAMessageIterator* cursor = nullptr) = 0;
    // XML text from malloc, NUL-terminated; null on failure.
    virtual char* toText(KRAMessageIterator* cursor = nullptr, bool qualified = false,
                         const std::string& namespaceBase = std::string());
    virtual int toTextFile(const std::string& path);
    virtual int fromText(char* text, KRAMessageIterator* cursor = nullptr);
    // Reads the whole file and parses it; -2 when memory runs out.
    virtual int fromTextFile(const std::string& path);
    virtual KRAMessage* newMessage() = 0;
    virtual KRAMessageIterator* newIterator() = 0;
    // A new holder of the same tree with a copy of the current VE rights.
    virtual KRAMessage* copy(bool deep = false);

    // Header attributes of the root. Getters leave the output alone on -1.
    virtual int getVersion(int* version) = 0;
    virtual int setVersion(int version) = 0;
    virtual int getTime(long* seconds) = 0;
    virtual int setTime(long seconds) = 0;
    virtual int getProgress(int* on) = 0;
    virtual int setProgress(int on) = 0;
    virtual int getLog(int* on) = 0;
    virtual int setLog(int on) = 0;
    virtual int getType(int* type) = 0;
    virtual int setType(int type) = 0;
    virtual int getID(std::string* id) = 0;
    virtual int setID(const std::string& id) = 0;
    virtual int getPriority(int* priority) = 0;
    virtual int setPriority(int priority) = 0;
    virtual int getUid(int* uid) = 0;
    virtual int setUid(int uid) = 0;
    virtual int getTimeout(int* seconds) = 0;
    virtual int setTimeout(int seconds) = 0;
    virtual int getTimeoutLimit(int* seconds) = 0;
    virtual int setTimeoutLimit(int seconds) = 0;

    // Routing children of the root; the getters give "" when missing.
    virtual std::string getOrigin();
    virtual int setOrigin(const std::string& origin);
    virtual std::string getTarget();
    virtual int setTarget(const std::string& target);
    virtual int getSession(std::string* session);
    virtual int setSession(const std::string& session);

    // The name under which the form's factory is registered.
    virtual std::string messageType() = 0;
    // Writes VE rights changed in memory into the "auth" element.
    virtual int saveChanges();
    // True while another holder shares the tree.
    virtual bool multiReference();
    virtual void assignInternals(KRAMessage* other) = 0;
    virtual int copyInternals() = 0;
    virtual void releaseInternals() = 0;
    // Gives this holder a private copy of the tree. Each form overrides it to
    // free the tree it left when that turns out to have no other holder.
    virtual int hardcopy();

    // A new reply of the default form from the component "name": origin name,
    // target the request's origin, id/version/priority/session copied, src
    // turned into dst, cookie copied, an empty data. Null without memory.
    KRAMessage* genReply(std::string name);

    // The default form's framing rule: length of the first complete message
    // at the start of bytes, or 0 when more bytes are needed.
    static int isComplete(char* bytes, int length);
    // True when the bytes start a message that can never become complete
    // (a binary header whose size is negative or overflows); such a stream
    // is broken, where isComplete answers 0 only for "not yet".
    static bool isBroken(char* bytes, int length);
    // Makes the binary form the default again; 1 on success, 0 otherwise.
    static int initialize();

    static KRAMsgFactory* Factory;

    // False when the constructor ran out of memory; such an object is only deleted.
    bool isConstructed() const { return m_refCount != nullptr; }

    KRAAuthorization authorization;

protected:
    // The holder count: a signed 32-bit integer on the heap, changed
    // atomically because holders of one tree may end in different threads
    // (a received message handed by the loop thread to a waiting client).
    using HolderCount = std::atomic<int32_t>;
    static_assert(sizeof(HolderCount) == sizeof(int32_t) && HolderCount::is_always_lock_free,
                  "the count stays one plain 32-bit integer");

    // True while another holder shares the tree. An answer of false is final
    // (only a holder can make another one), and it orders this holder's
    // writes after everything the holders that left did with the tree.
    bool sharesTree() const
    {
        return m_refCount && m_refCount->load(std::memory_order_acquire) > 1;
    }
    // Leaves the group of holders of the tree, taking own (a new count, or
    // null) in place of the shared count. True when this holder was the last
    // one, even if others were still there when it looked: the tree it held
    // is then nobody else's and the caller frees it. The decision is the
    // decrement's own result, so two holders leaving at once in two threads
    // never both leave the tree to the other.
    bool leaveGroup(HolderCount* own);
    // The work of hardcopy(): a private copy of the tree (copyInternals) and
    // a count of its own. *abandoned tells that the tree left behind has no
    // holder any more (the others left meanwhile): the form frees it.
    int takePrivateCopy(bool* abandoned);

    // Shared by every holder of one tree; counts holders, not references.
    HolderCount* m_refCount;

    friend class KRAMsgFactory;
};

// Makes the binary form the default; run when the library loads.
KRA_EXPORT void initKRAMessage();
