#include "lib/clients-monitor/internal/StoredFiles.h"

#include "common/AutoDestroy.h"
#include "lib/clients-content/KRAFileTransferAgent.h"
#include "lib/clients-monitor/KRADBMAnswers.h"
#include "lib/request/KRAErrorMaps.h"
#include "lib/request/KRARequestComplexHandler.h"
#include "lib/request/KRARequestProgressData.h"
#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"
#include "msg/KRAMsgFactory.h"

#include <climits>

namespace kralib_dbm {

namespace {

// The message held by the bytes, in either form, read as the bytes plus the
// string's terminating NUL that the text form needs; null when they hold
// none; the caller owns it.
KRAMessage* messageOf(std::string& bytes)
{
    if (bytes.size() >= static_cast<size_t>(INT_MAX))
        return nullptr;
    return KRAMsgFactory::createNew(&bytes[0], static_cast<int>(bytes.size() + 1));
}

// A cursor on the root's child path ("data", "dbm", ...), or null.
KRAMessageIteratorPtr cursorAt(KRAMessage* message, std::initializer_list<const char*> path)
{
    KRAMessageIteratorPtr it(message->newIterator());
    if (!it || it->seek(std::string("/")) != 0)
        return KRAMessageIteratorPtr();
    for (const char* name : path) {
        if (it->seek(std::string(name)) != 0)
            return KRAMessageIteratorPtr();
    }
    return it;
}

// Sends one file transfer step over a copy of connection.
template <class Call>
int askFile(KRANodeGeneric* node, KRAConnection* connection, KRARequestComplexHandler* handler,
            Call call)
{
    KRAFileTransferAgent agent(node);
    if (connection) {
        KRAConnection* copy = connection->copy();
        if (!copy)
            return -1;
        agent.connect(copy);
    }
    agent.async(handler, nullptr);
    return call(agent);
}

} // namespace

int parseStoredLog(std::string& bytes, const KRADBMGetLogHandler::KRADataFactory& factory,
                   KRARequestContext* context, vptr_vector<KRAMonitorData>& out)
{
    auto_destroy<KRAMessage> message(messageOf(bytes));
    if (!message.get())
        return kParseError;
    KRAMessageIteratorPtr it = cursorAt(message.get(), {"data", "dbm"});
    if (!it)
        return kParseError;
    const int tag = factory.getTag().second;
    if (it->firstChild(tag) != 0)
        return 0;
    // A first record element without any child stands for an empty log.
    if (it->firstChild() != 0)
        return 0;
    it->seekUp();
    // Collected apart, so a rejected record leaves the caller's list as it was.
    vptr_vector<KRAMonitorData> read;
    do {
        KRAMonitorData* record = factory.newInstance(context, it.get());
        if (!record)
            return kParseError;
        read.push_back(record);
    } while (it->nextSibling(tag) == 0);
    out.insert(out.end(), read.begin(), read.end());
    static_cast<std::vector<KRAMonitorData*>&>(read).clear();
    return 0;
}

int parseOperationsFile(std::string& bytes, std::vector<KRARequestProgressData>& out)
{
    auto_destroy<KRAMessage> message(messageOf(bytes));
    if (!message.get())
        return kParseError;
    KRAMessageIteratorPtr it = cursorAt(message.get(), {"data"});
    if (!it)
        return kParseError;
    KRAOpsListParser::readAll(it.get(), out);
    return 0;
}

KRARequestErrorData parseErrorData()
{
    KRARequestErrorData error(kParseError, std::string());
    formatError(KRALibErrors, kParseError, &error.message);
    return error;
}

int askFileSize(KRANodeGeneric* node, KRAConnection* connection, KRARequestComplexHandler* handler,
                const std::string& path, int* size)
{
    return askFile(node, connection, handler, [&](KRAFileTransferAgent& agent) {
        return agent.getFileSize(path.c_str(), size);
    });
}

int askFileRead(KRANodeGeneric* node, KRAConnection* connection, KRARequestComplexHandler* handler,
                const std::string& path, int size, std::string* contents)
{
    return askFile(node, connection, handler, [&](KRAFileTransferAgent& agent) {
        return agent.readFile(path.c_str(), size, contents);
    });
}

int stepSent(KRARequestComplexHandler* handler, int sent)
{
    if (sent == 0 || handler->isUserFinish())
        return sent;
    handler->handleDisconnect();
    return KRARequestComplexHandler::kErrorReported;
}

} // namespace kralib_dbm
