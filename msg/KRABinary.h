// The binary form of a message: the whole element tree in one contiguous
// packet buffer, which is also the form in which messages cross processes.
#pragma once

#include "common/Compiler.h"
#include "common/HashMap.h"
#include "msg/BinaryPath.h"
#include "msg/KRABinaryInternals.h"
#include "msg/KRAMessage.h"

#include <cstdint>
#include <string>

class KRABinaryIterator;
class KRAMessageIterator;

// The default message form, registered as "KRABinary". Element names are
// dictionary numbers; header attributes are child nodes with ids 101..110.
class KRA_EXPORT KRABinary : public KRAMessage {
public:
    KRABinary();
    ~KRABinary() override;

    int init(char* bytes, int length) override;
    int create(const char* rootName) override;
    int decode(char** bytes, int* size, KRAMessageIterator* cursor = nullptr) override;
    // Takes one complete message, binary or text; a binary packet must be
    // well formed (BinaryPacket::isWellFormed) or it is refused unchanged.
    int encode(char* bytes, int length, KRAMessageIterator* cursor = nullptr) override;
    char* toText(KRAMessageIterator* cursor = nullptr, bool qualified = false,
                 const std::string& namespaceBase = std::string()) override;
    int fromText(char* text, KRAMessageIterator* cursor = nullptr) override;
    KRAMessage* newMessage() override;
    KRAMessageIterator* newIterator() override;

    int getVersion(int* version) override;
    int setVersion(int version) override;
    int getTime(long* seconds) override;
    int setTime(long seconds) override;
    int getProgress(int* on) override;
    int setProgress(int on) override;
    int getLog(int* on) override;
    int setLog(int on) override;
    int getType(int* type) override;
    int setType(int type) override;
    int getID(std::string* id) override;
    int setID(const std::string& id) override;
    int getPriority(int* priority) override;
    int setPriority(int priority) override;
    int getUid(int* uid) override;
    int setUid(int uid) override;
    int getTimeout(int* seconds) override;
    int setTimeout(int seconds) override;
    int getTimeoutLimit(int* seconds) override;
    int setTimeoutLimit(int seconds) override;

    // As KRAMessage's, by element number on a cursor of the stack: the
    // router reads and stamps these on every message.
    std::string getOrigin() override;
    int setOrigin(const std::string& origin) override;
    std::string getTarget() override;
    int setTarget(const std::string& target) override;
    int getSession(std::string* session) override;
    int setSession(const std::string& session) override;

    std::string messageType() override;
    // As KRAMessage's, final and inline: every write through a binary cursor
    // asks it first, and a final override lets the cursor do so without a call.
    bool multiReference() final { return sharesTree(); }
    void assignInternals(KRAMessage* other) override;
    int copyInternals() override;
    void releaseInternals() override;
    // As KRAMessage's; frees the packet it left when no holder remains.
    int hardcopy() override;

    // A new packet whose root is an empty container with that id.
    virtual int create(int rootId);

    // Framing rule: the length of the first complete message at bytes (a
    // packet by its header, text through its first NUL), 0 when incomplete.
    static int isComplete(char* bytes, int length);
    // True when bytes start a packet header whose size is negative or
    // beyond the int range: no amount of further bytes completes it.
    static bool isBroken(char* bytes, int length);
    // 1 when the first four bytes are the packet magic.
    static int isOfTheKind(char* bytes);

    // Editing primitives on the packet (callers make a shared buffer private
    // first). insertID appends a node as the last child of the path's last
    // node (or as the root) and enters it; insertValue replaces the last
    // node's type word and payload; deleteID removes the last node.
    int insertID(BinaryPath& path, int id, int typeWord, const void* payload, int length);
    int insertValue(BinaryPath& path, int typeWord, const void* payload, int length);
    int deleteID(BinaryPath& path);

    // Text form: the recursive printer and parser behind toText/fromText.
    int toText(std::string& out, int& offset, int depth, int attributePos, bool qualified,
               const std::string& prefix, const std::string& namespaceBase);
    int fromText(char*& position, BinaryPath& path, bool skip);
    // The text with & < > written as entities.
    static std::string escape(char* text);

    // Before decode or toText: writes pending VE rights (saveChanges) and
    // brings the cursor's path up to date, following its node when the
    // rights written in front of it moved it. Stores the start node's offset
    // (the cursor's node, or the root without a cursor). -1 when the message
    // holds no packet, the cursor's path is no longer valid, or (with
    // requireSaved) the rights could not be written.
    int prepareOutput(KRAMessageIterator* cursor, bool requireSaved, int* startOffset);

    KRABinaryInternals* getInternals() { return m_internals; }

    // Parser policy of new messages: bit value 1 drops unknown elements, 2
    // refuses them; 0 keeps them as embedded XML.
    static int Policy;
    static const char* const MessageType;

protected:
    // Same as insertID/insertValue; with addNul one NUL byte follows the
    // payload (node length = length + 1).
    int insertNode(BinaryPath& path, int id, uint32_t typeWord, const void* payload, int length,
                   bool addNul);
    int replaceValue(BinaryPath& path, uint32_t typeWord, const void* payload, int length,
                     bool addNul);
    // Gives a message whose buffer is shared its own empty one, so that
    // replacing the packet never reaches the other holders.
    int detachForReplace();
    int encodeAppend(const char* packet, KRAMessageIterator* cursor);

    int m_policy;
    KRABinaryInternals* m_internals;

    friend class KRABinaryIterator;
};

// Names of the packet header attributes (ids 101..110), both directions.
extern KRA_EXPORT HashMap<std::string, int> AttrIDMap;
extern KRA_EXPORT HashMap<int, std::string> IDAttrMap;
