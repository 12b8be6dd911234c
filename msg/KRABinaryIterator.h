// The cursor of binary messages: walks and edits the packet in place by a path
// of (element id, byte offset) pairs, re-walked when the buffer's stamp moves.
#pragma once

#include "common/Compiler.h"
#include "msg/BinaryPath.h"
#include "msg/KRABinary.h"
#include "msg/KRAMessageIterator.h"

#include <cstdint>
#include <string>
#include <vector>

class KRA_EXPORT KRABinaryIterator : public KRAMessageIterator {
public:
    explicit KRABinaryIterator(KRABinary* message);
    explicit KRABinaryIterator(KRABinaryIterator* other);
    ~KRABinaryIterator() override;

    using KRAMessageIterator::firstChild;
    using KRAMessageIterator::getValue;
    using KRAMessageIterator::getValueBase64;
    using KRAMessageIterator::getValueDouble;
    using KRAMessageIterator::getValueLongLong;
    using KRAMessageIterator::getValueTime;
    using KRAMessageIterator::newChild;
    using KRAMessageIterator::nextSibling;
    using KRAMessageIterator::putValue;
    using KRAMessageIterator::putValueBase64;
    using KRAMessageIterator::putValueDouble;
    using KRAMessageIterator::putValueLongLong;
    using KRAMessageIterator::putValueTime;
    using KRAMessageIterator::seek;

    KRAMessageIterator* newIterator() override;
    int seekRoot() override;
    int seekUp() override;
    int seek(const std::string& path) override;
    int newChild(const std::string& name, const std::string& ns) override;
    int firstChild(const std::string& name) override;
    int nextSibling() override;
    int nextSibling(const std::string& name) override;
    std::string curName() override;
    int firstChild() override;
    int decodeFromChild(char** data, int* size) override;
    int encodeToChild(char* data, int size) override;
    char* toTextFromChild() override;
    int fromTextToChild(char* text) override;
    int deleteFromChild() override;
    int decode(char** data, int* size) override;

    int getValueBase64(std::string* out, const std::string& path) override;
    int getValue(std::string* out, const std::string& path) override;
    int getValue(int* out, const std::string& path) override;
    int getValueLongLong(long long* out, const std::string& path) override;
    int getValueDouble(double* out, const std::string& path) override;
    int getValueTime(long* out, const std::string& path) override;
    int putValueBase64(const std::string& data, const std::string& path) override;
    int putValue(const std::string& text, const std::string& path) override;
    int putValueLongLong(long long value, const std::string& path) override;
    int putValueDouble(double value, const std::string& path) override;
    int putValue(int value, const std::string& path) override;
    int putValueTime(long seconds, const std::string& path) override;

    int seek(int id) override;
    int newChild(int id, int ns) override;
    int firstChild(int id) override;
    int nextSibling(int id) override;

    int putValueBase64(const char* data, int size, int id) override;
    int putValue(const char* text, int size, int id) override;
    int getValueBase64(std::string* out, int id) override;
    int getValue(std::string* out, int id) override;
    int getValue(int* out, int id) override;
    int getValueLongLong(long long* out, int id) override;
    int getValueDouble(double* out, int id) override;
    int getValueTime(long* out, int id) override;
    // Stored integers as they are, texts checked in place: no text is made.
    int getValueWholeLongLong(long long* out, int id) override;
    int putValueBase64(const std::string& data, int id) override;
    int putValue(const std::string& text, int id) override;
    int putValueLongLong(long long value, int id) override;
    int putValueDouble(double value, int id) override;
    int putValue(int value, int id) override;
    int putValueTime(long seconds, int id) override;

    void invalidate() override;

    // The current node's id (0 for embedded XML or without a node).
    virtual int curID();
    // Header attributes (ids 101..110), meant for the root.
    virtual int getAttr(int* out, int id);
    virtual int getAttr(std::string* out, int id);
    virtual int getAttrTime(long* out, int id);
    virtual int putAttr(const std::string& text, int id);
    virtual int putAttr(int value, int id);
    virtual int putAttrTime(long seconds, int id);
    // Values held as embedded XML text (node type 51).
    virtual int getValueXML(std::string* out, int id);
    virtual int putValueXML(const std::string& xml, int id);
    virtual KRABinary* getBinaryMessage();

    // Brings the path up to date with the buffer's stamp; -1 when one of its
    // nodes no longer stands at its recorded offset.
    int validateStamp()
    {
        KRABinaryInternals* in = static_cast<KRABinary*>(m_message)->getInternals();
        if (in && m_stamp == in->stamp && !m_path.empty())
            return 0;
        return revalidate();
    }
    // Copy-on-write hook, then validateStamp. Inline: it opens every write.
    int validateInternals()
    {
        if (static_cast<KRABinary*>(m_message)->multiReference() &&
            KRAMessageIterator::validateInternals() != 0)
            return -1;
        return validateStamp();
    }
    // newChild of a name of length bytes in the namespace of nsLength bytes
    // (none when 0), and putValue of an int to the current element: the
    // work of the std::string calls, also reached from the base class's
    // C-string forms without making std::string copies.
    int newChildNamed(const char* name, size_t length, const char* ns, size_t nsLength);
    int putValueHere(int value);
    // Expands the current node's embedded-XML children into real nodes.
    int parseUnknown();
    // First node with that id in [from, to), stepping node by node; null if none.
    char* findID(int id, char* from, char* to);
    // As firstChild(id) and nextSibling(id) for any of count numbers (each
    // above 0) at once: the number of the element reached, or -1 when none
    // is left. A reader of several elements of one level walks it once.
    int firstChildOf(const int* ids, int count);
    int nextSiblingOf(const int* ids, int count);
    // True when the current element holds, byte for byte, what putValue of
    // that text or number to it would write: a stamp that is there already
    // need not be written again (nor a shared buffer copied for it).
    bool holdsValue(const std::string& text);
    bool holdsValue(int value);

    // Policy of new cursors: bit value 1 expands embedded XML before each
    // seek by id and firstChild, bit value 2 makes a failed expansion fail
    // firstChild.
    static int Policy;

protected:
    friend class KRABinary;

    int appendVEList(const IDRangeArray& set) override;

    char* currentNode() const { return m_packet + m_path.back().offset; }
    // The slow path of validateStamp: reload the packet and re-walk the path.
    int revalidate();
    // Child ordinals from the root to the current node, and the way back.
    int rememberPlace(std::vector<int>& ordinals);
    int returnToPlace(const std::vector<int>& ordinals);
    // Called after this cursor edited the buffer: takes over the new stamp and
    // moves the saved path of a running by-path operation along. Inline: it
    // follows every edit, and the saved path is rarely active.
    void editDone(int shiftPoint, int oldLength, int deletedFrom)
    {
        KRABinaryInternals* in = static_cast<KRABinary*>(m_message)->getInternals();
        m_packet = in->data;
        m_stamp = in->stamp;
        if (m_savedActive)
            moveSavedPath(shiftPoint, in->length - oldLength, deletedFrom);
    }
    void moveSavedPath(int shiftPoint, int delta, int deletedFrom);
    int seekPathUnrestored(const std::string& path);
    void savePath();
    void restorePath();
    template <class Reader>
    int readChild(int id, Reader read);
    template <class Reader>
    int readPath(const std::string& path, Reader read);
    int writeChild(int id, uint32_t typeWord, const void* payload, int length, bool addNul);
    int writePath(const std::string& path, uint32_t typeWord, const void* payload, int length,
                  bool addNul);
    int writeText(int id, int type, const char* text, int size);
    int writeTime(int id, long seconds);

    int m_flags;
    char* m_packet;
    int m_stamp;
    BinaryPath m_path;

    // Path saved by a running by-path operation, moved along with its edits.
    BinaryPath m_saved;
    bool m_savedActive;

    // The general paths behind the fast ones of newChild and putValueHere.
    int insertChild(int id, int ns);
    int putValueHereGeneral(int value);

    // The element name newChild was given last and its number: a build names
    // the same elements again and again, and comparing a short name costs
    // less than looking it up. Length 0: nothing remembered. newChildID looks
    // a name up and remembers it.
    int newChildID(const char* name, size_t length);
    char m_lastName[16] = {};
    uint8_t m_lastNameLength = 0;
    int m_lastNameID = 0;
};
