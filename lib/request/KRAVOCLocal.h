// A vocabulary held in memory: the process vocabulary, loaded on demand from
// the agent's kragent.voc.linux, or one read from any vocabulary file.
#pragma once

#include "common/Compiler.h"
#include "common/KRALock.h"
#include "lib/request/KRAVOC.h"

#include <ostream>
#include <string>

class KRAMessage;

// The held message is always of the binary form, whatever form is the
// process default. The lock guards only the message pointer: a holder is
// loaded before it is shared, and replaced only while no cursor is open.
class KRA_EXPORT KRAVOCLocal : public KRAVOC {
public:
    KRAVOCLocal();
    ~KRAVOCLocal() override;

    KRAVOCIterator* newIterator() const override;
    // Loads kragent.voc.linux from the agent's configuration directory while
    // nothing is held (each call tries again until it succeeds); null when
    // that fails.
    KRAVOCIterator* newIteratorWithInit() override;

    // Destroys the held message (if any) and holds the given one (may be null).
    void reset(KRAMessage* message);
    // Parses the text-form file into a new binary message that replaces the
    // held one; 0, or -1 with the held message kept.
    int readFromFile(const std::string& path);
    // Writes the held message to the file in the text form; -1 when nothing
    // is held, otherwise the message's result.
    int saveToFile(const std::string& path);
    // The same into a stream; -1 when nothing is held, the text cannot be
    // made or the stream fails.
    int saveToStream(std::ostream& out);

protected:
    // Exchanges the held message for the given one; the old one is returned,
    // not destroyed. With onlyIfEmpty nothing changes when one is held (the
    // given message is then returned).
    KRAMessage* swapMessage(KRAMessage* message, bool onlyIfEmpty);
    bool holdsMessage() const;

private:
    KRAMessage* m_message;
    mutable KRALock m_messageLock;
};
