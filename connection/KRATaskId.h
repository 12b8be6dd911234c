// The task identifier a request and every answer to it carry in the message's
// "id" attribute; pipes key their reply handlers by it.
#pragma once

#include "common/Compiler.h"

#include <string>

class KRAMessage;

class KRA_EXPORT KRATaskId {
public:
    KRATaskId() {}
    explicit KRATaskId(const std::string& text) : m_text(text) {}
    KRATaskId(const KRATaskId& other) : m_text(other.m_text) {}
    KRATaskId& operator=(const KRATaskId& other)
    {
        m_text = other.m_text;
        return *this;
    }
    // Byte-wise order of the texts, so that identifiers can key maps.
    bool operator<(const KRATaskId& other) const { return m_text < other.m_text; }
    bool operator==(const KRATaskId& other) const { return m_text == other.m_text; }

    virtual ~KRATaskId() {}
    // Gives the object a new text.
    virtual void generateID();
    // Writes the text into the message's "id" (generating one first when the
    // text is empty); the result of the message's setID, 0 on success.
    virtual int setToMessage(KRAMessage* message);
    // Reads the message's "id" into the text; non-zero (text unchanged) when absent.
    virtual int getFromMessage(KRAMessage* message);
    virtual std::string getMessageId() { return m_text; }

    // A new identifier text "<counter>c<seconds>t<random>" in lowercase hex:
    // a process-wide counter, the time, and a random value derived from the
    // counter and a per-process seed read once from the kernel (a forked child
    // reads its own), so that no two processes (not even a parent and its
    // fork) share texts. Any thread may call it.
    static void generateID(std::string& out);

private:
    std::string m_text;
};
