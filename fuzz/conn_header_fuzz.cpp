// A client packet through the client connection: the first byte picks the
// connection's rights (all, VEs 1-3, none, or a link that carries answers
// only), the rest is the packet. The header is stamped, then the packet goes
// through the special commands with the file transfer processors on a
// temporary upload directory (reads and writes answer without raw bytes:
// there is no client pipe).
// Invariants: exactly one auth, the connection's own, within the
// connection's rights unless those hold every VE or a session gave them;
// nothing outside the upload directory changes.
#include "FuzzSupport.h"
#include "support/TemporaryAgentRoot.h"

#include "common/AgentPaths.h"
#include "runtime/clientconn/KRAFileTransfer.h"
#include "runtime/clientconn/KRAOperatorConnection.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

class FuzzConnection : public KRAOperatorConnection {
public:
    FuzzConnection() : KRAOperatorConnection("krclient1", 0, -1, -1, -1, 0, "")
    {
        registerFileTransfer();
    }
    int writeMessage(KRAMessage* message) override
    {
        message->destroy();
        return 0;
    }
};

std::string& root()
{
    static std::string path;
    return path;
}

std::string sentinel()
{
    return root() + "/outside";
}

IDRangeArray rightsFor(uint8_t pick)
{
    IDRangeArray rights;
    if (pick % 4 == 0)
        rights.insert(0u);
    else if (pick % 4 == 1)
        rights.insert(1, 3);
    return rights;
}

void checkAuth(KRAMessage* message, const IDRangeArray& rights)
{
    KRAMessageIteratorPtr cursor(message->newIterator());
    int count = 0;
    if (cursor && cursor->seekRoot() == 0 && cursor->firstChild("auth") == 0) {
        do
            ++count;
        while (cursor->nextSibling("auth") == 0);
    }
    kfuzz::check(count <= 1, "more than one auth element");
    kfuzz::check(count == 1, "a stamped packet without auth holds every right");
    // A live session's rights are its user's, not the connection's.
    std::string session;
    if (rights.contain(0u) || (message->getSession(&session) == 0 && !session.empty()))
        return;
    message->authorization.reset();
    IDRangeArray granted = message->authorization.getAccessList();
    kfuzz::check(!granted.contain(0u), "all rights granted to a restricted client");
    kfuzz::check(rights.contain(granted), "rights beyond the connection's");
}

// The client speaks the text form; binary packets are taken too.
KRAMessage* packetFrom(const uint8_t* data, size_t size)
{
    if (size > 1 && data[1] == '<' && size < (1 << 20)) {
        std::vector<char> text(data + 1, data + size);
        text.push_back('\0');
        KRAMessage* message = KRAMsgFactory::createNew();
        if (message && message->fromText(text.data()) == 0)
            return message;
        if (message)
            message->destroy();
        return nullptr;
    }
    return kfuzz::messageFromBytes(data, size, 1);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    (void)argc;
    (void)argv;
    root() = kratest::useTemporaryAgentRoot("conn_header_fuzz");
    std::filesystem::create_directories(getAgentVarPath("tmp"));
    std::ofstream(sentinel()) << "kept";
    std::ofstream(std::string(getAgentVarPath("tmp")) + "/kragent0.s") << "s";
    std::string upload;
    if (getClientUploadDir("krclient1", &upload) != 0)
        abort();
    std::ofstream(upload + "file") << "0123456789";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    KRAMessage* message = packetFrom(data, size);
    if (!message)
        return 0;
    FuzzConnection connection;
    IDRangeArray rights = rightsFor(data[0]);
    connection.setRights(rights);
    connection.setPacketMode(data[0] % 4 != 3);
    KRAMessageIteratorPtr cursor(message->newIterator());
    if (cursor && connection.arrangePacketHeader(cursor.get()) == 0) {
        checkAuth(message, connection.packetMode() ? rights : IDRangeArray());
        connection.processSpecial(message, false);
    }
    message->destroy();
    struct stat info {};
    kfuzz::check(stat(sentinel().c_str(), &info) == 0 && info.st_size == 4,
                 "a file outside the upload directory changed");
    return 0;
}
