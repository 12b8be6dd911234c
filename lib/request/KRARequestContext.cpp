/*
 * Tracks one sent request: its commands, each with a handler and an optional answer parser, the
 * replies still held, a timeout timer and the connection. Every event runs under the recursive
 * eventLock while holding its own reference: a reply through handle(), a transport abort, a raw
 * write or read completion, or a timeout. Each event either forwards progress, dispatches command
 * replies, or ends the request through clearContext() and endRequest(). Ending tears down the
 * timer, raw mode, connection, answers and replies, then tells the main handler finish. The timer
 * fields use a separate timerLock and are closed for good once the request ends.
 */
#include "lib/request/KRARequestContext.h"

#include "common/AutoDestroy.h"
#include "connection/KRAAsyncConnection.h"
#include "lib/request/KRAErrorMaps.h"
#include "lib/request/KRAMonitorHooks.h"
#include "lib/request/KRANodeGeneric.h"
#include "lib/request/KRARequest.h"
#include "lib/request/KRARequestComplexAnswer.h"
#include "lib/request/KRARequestStreamModeHandler.h"
#include "lib/request/internal/TransportErrors.h"
#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"

#include <memory>

namespace {

using EventGuard = std::lock_guard<std::recursive_mutex>;

// Code -10 is the context's own forgetMsg; it never ends a request twice.
constexpr int kOwnForget = -10;

// The error record {code, message} under the cursor's element.
KRARequestErrorData readError(KRAMessageIterator* cursor)
{
    KRARequestErrorData error;
    int code = 0;
    // A missing code keeps the record's default; a missing message leaves it as it was.
    if (cursor->getValue(&code, std::string("code")) == 0)
        error.code = code;
    cursor->getValue(&error.message, std::string("message"));
    return error;
}

// The raw byte streams exist only on an asynchronous connection.
KRAAsyncConnection* asAsync(KRAConnection* connection)
{
    return dynamic_cast<KRAAsyncConnection*>(connection);
}

KRARequestStreamModeHandler* streamHandler(const KRACommandContext& command)
{
    return dynamic_cast<KRARequestStreamModeHandler*>(command.handler);
}

} // namespace

// kSent is the starting state; negative states are the unfinished ones, which endRequest turns
// into kError.
KRARequestContext::KRARequestContext()
    : rawMode(false), state(kSent), flags(0), target(nullptr), mainHandler(nullptr),
      connection(nullptr), node(nullptr), slidingTimeout(false)
{}

KRARequestContext::~KRARequestContext()
{
    // No other reference is left, so no event can run any more.
    endRequest();
}

// Arms at most once, and never after the request ended. The node copy belongs to the context and
// is destroyed in endRequest.
void KRARequestContext::armTimer(KRANodeGeneric* owner, int seconds, bool sliding)
{
    std::lock_guard<std::mutex> guard(timerLock);
    if (timerClosed || node)
        return;
    timeoutSeconds = static_cast<unsigned int>(seconds);
    set(timeoutSeconds, 0);
    slidingTimeout = sliding;
    node = owner->copy();
    node->addTimeoutHandler(this);
}

// Only a sliding timeout restarts. Each reply pushes the deadline out by the full timeoutSeconds
// again.
void KRARequestContext::restartTimer()
{
    std::lock_guard<std::mutex> guard(timerLock);
    if (!slidingTimeout || !node)
        return;
    node->delTimeoutHandler(this);
    set(timeoutSeconds, 0);
    node->addTimeoutHandler(this);
}

// A one-second retry, used when timeoutEvent could not take eventLock; never after the timer was
// closed.
void KRARequestContext::retryTimer()
{
    std::lock_guard<std::mutex> guard(timerLock);
    if (timerClosed || !node)
        return;
    set(1, 0);
    node->addTimeoutHandler(this);
}

int KRARequestContext::handle(KRAMessage* reply)
{
    // Each event holds a reference of the context for its length: it may
    // end the request, whose handler then lets go of the context.
    auto_destroy<KRARequestContext> self(this, take_ref);
    EventGuard guard(eventLock);
    // A null reply is ignored. A reply that arrives after the end is destroyed, because the
    // context owns every reply it is given.
    if (!reply)
        return 0;
    if (isFinished()) {
        reply->destroy();
        return 0;
    }
    // Kept in replies so that, if parsing ends the request, clearContext destroys it with the
    // others.
    replies.push_back(reply);
    // The deadline moves before parsing, so a slow callback does not count against the next reply.
    restartTimer();
    parseReply(reply);
    // clearContext destroys every reply it finds; only ours may be left.
    if (!replies.empty() && replies.back() == reply) {
        replies.pop_back();
        reply->destroy();
    }
    return 0;
}

void KRARequestContext::parseReply(KRAMessage* reply)
{
    KRAMessageIteratorPtr data(reply->newIterator());
    // A reply without /data breaks the request.
    if (!data || data->seek("/") != 0 || data->seek("data") != 0) {
        brokenMessage();
        return;
    }
    // Tried in order: progress, request error, disconnection broadcast, command replies. Only
    // progress leaves the request open.
    KRAMessageIteratorPtr probe(data->newIterator());
    if (probe->seek("progress") == 0) {
        KRARequestProgressData progress;
        KRARequest::parseProgress(probe.get(), &progress);
        throwProgress(progress);
        return;
    }
    probe.reset(data->newIterator());
    if (probe->seek("error") == 0) {
        requestError(probe.get());
        return;
    }
    if (data->seekPresence(std::string("system/broadcast/disconnected")) == 0) {
        // A disconnection broadcast becomes error -4 with the library's message, reported as a
        // disconnect.
        KRARequestErrorData error(-4, std::string());
        formatError(KRALibErrors, -4, &error.message);
        setLastError(error);
        state = kError;
        if (mainHandler)
            mainHandler->handleDisconnect();
        clearContext();
        return;
    }
    commandReplies(data.get());
}

// An error element directly under data ends the whole request, not one command.
void KRARequestContext::requestError(KRAMessageIterator* cursor)
{
    KRARequestErrorData error = readError(cursor);
    setLastError(error);
    state = kError;
    if (mainHandler) {
        if (error.code == kCancelError)
            mainHandler->handleCancel();
        else if (error.code == kTimeoutError)
            mainHandler->handleTimeout();
        // A routed request reports its hop's failure as the error it is.
        else if (error.code == kRemoteConnectionError && !(flags & KRA_REQUEST_ROUTED))
            mainHandler->handleDisconnect();
        else
            mainHandler->handleError(error);
    }
    clearContext();
}

void KRARequestContext::commandDone(KRACommandContext& command)
{
    if (command.handler)
        command.handler->handleOk();
    // Only an unfinished state becomes kOk, so an earlier command's error state is kept.
    if (state < 0)
        state = kOk;
}

int KRARequestContext::commandReply(KRACommandContext& command, KRAMessageIterator* element)
{
    KRAMessageIteratorPtr probe(element->newIterator());
    // A command's own error goes to its handler but returns 0, so the following commands still
    // take their replies.
    if (probe->seek("error") == 0) {
        KRARequestErrorData error = readError(probe.get());
        setLastError(error);
        state = kError;
        if (command.handler)
            command.handler->handleError(error);
        return 0;
    }
    if (command.answer) {
        KRAMessageIteratorPtr reply(element->newIterator());
        int result = command.answer->parse(this, reply.get());
        // kMore keeps the answer for the next reply.
        if (result == KRARequestComplexAnswer::kMore)
            return result;
        if (result != 0)
            return -1;
        // The answer is deleted as soon as it is done, so endRequest never deletes it a second
        // time.
        delete command.answer;
        command.answer = nullptr;
        commandDone(command);
        return 0;
    }
    // A command without an answer parser needs an ok child.
    if (element->seekPresence(std::string("ok")) != 0)
        return -1;
    commandDone(command);
    return 0;
}

// Wrapped replies hold one element per command, in order, named after the target. An unwrapped
// reply is the data element itself and answers only the first command. For example, two commands
// and two target children both complete and the request ends. One child leaves index 1 below 2 and
// breaks the request; a third child finds index 2 past the end and breaks it too.
void KRARequestContext::commandReplies(KRAMessageIterator* data)
{
    bool unwrapped = (flags & KRA_REQUEST_UNWRAPPED) != 0;
    std::string name(target ? target : "");
    if (!unwrapped && data->firstChild(name) != 0) {
        brokenMessage();
        return;
    }
    size_t index = 0;
    for (;;) {
        if (index >= commands.size()) {
            brokenMessage();
            return;
        }
        int result = commandReply(commands[index], data);
        if (commands.empty())
            return; // a callback ended the request (abort, cancel)
        // The request stays open. The next reply is matched from the first command again.
        if (result == KRARequestComplexAnswer::kMore)
            return;
        if (result != 0) {
            brokenMessage();
            return;
        }
        ++index;
        if (unwrapped || data->nextSibling(name) != 0)
            break;
    }
    // Commands left without a reply element (with bit 2: any second one).
    if (index < commands.size()) {
        brokenMessage();
        return;
    }
    clearContext();
}

int KRARequestContext::abort(int code)
{
    // Refused before locking, since forgetMsg in endRequest calls back in while eventLock is held.
    if (code == kOwnForget)
        return 0;
    auto_destroy<KRARequestContext> self(this, take_ref);
    EventGuard guard(eventLock);
    // The request already ended and nothing is left to tell.
    if (isFinished() && commands.empty() && !mainHandler)
        return 0;
    KRARequestErrorData error(-4, std::string());
    // A positive transport code that maps is reported as that error. Anything else becomes -4 and
    // a disconnect.
    if (code > 0 && mapTransportError(code, &error) == 0) {
        if (mainHandler)
            mainHandler->handleError(error);
    } else {
        formatError(KRALibErrors, -4, &error.message);
        if (mainHandler)
            mainHandler->handleDisconnect();
    }
    setLastError(error);
    clearContext();
    return 0;
}

void KRARequestContext::writeFinished()
{
    auto_destroy<KRARequestContext> self(this, take_ref);
    EventGuard guard(eventLock);
    // The first write end marks the start of the raw phase.
    if (state == kSent)
        state = kRawStarted;
    for (size_t i = 0; i < commands.size(); ++i) {
        KRACommandContext& command = commands[i];
        int result = 0;
        // A stream handler takes precedence over the answer parser; commands with neither are
        // skipped.
        if (KRARequestStreamModeHandler* stream = streamHandler(command))
            result = stream->handleRawWrite();
        else if (command.answer)
            result = command.answer->writeFinished(this);
        else
            continue;
        if (result == -1) {
            brokenMessage();
            return;
        }
        // A callback ended the request, which emptied commands.
        if (commands.empty())
            return;
    }
}

// Returns false to ask for more data and true once the request ended. Every command sees the same
// buffer and the same used pointer.
bool KRARequestContext::readFinished(char* data, int len, int* used)
{
    auto_destroy<KRARequestContext> self(this, take_ref);
    EventGuard guard(eventLock);
    bool wantMore = false;
    for (size_t i = 0; i < commands.size(); ++i) {
        KRACommandContext& command = commands[i];
        int result;
        if (KRARequestStreamModeHandler* stream = streamHandler(command))
            result = stream->handleRawRead(data, len, used);
        else if (command.answer)
            result = command.answer->readFinished(this, data, len, used);
        else
            continue;
        if (result == -1) {
            brokenMessage();
            return true;
        }
        if (commands.empty())
            return true;
        if (result == KRARequestComplexAnswer::kMore)
            wantMore = true;
        else
            commandDone(command);
    }
    if (wantMore)
        return false;
    // The request ends only when no command asked for more.
    clearContext();
    return true;
}

void KRARequestContext::throwProgress(const KRARequestProgressData& data)
{
    if (mainHandler)
        mainHandler->handleProgress(data);
    // The main handler hears the progress first, then the base progress listeners.
    KRAProgressProcess::throwProgress(data);
}

void KRARequestContext::timeoutEvent(long, unsigned int)
{
    auto_destroy<KRARequestContext> self(this, take_ref);
    // Never waits: the thread in the event may be removing this timer, which
    // waits for this call to return.
    std::unique_lock<std::recursive_mutex> guard(eventLock, std::try_to_lock);
    if (!guard.owns_lock()) {
        // Tries again in one second, under timerLock only.
        retryTimer();
        return;
    }
    if (isFinished())
        return;
    if (mainHandler)
        mainHandler->handleTimeout();
    clearContext();
}

void KRARequestContext::brokenMessage()
{
    state = kBroken;
    if (mainHandler)
        mainHandler->handleBroken();
    clearContext();
}

void KRARequestContext::clearContext()
{
    // The handler's finish may drop the context's last reference, so the context holds its own
    // reference until the end.
    auto_destroy<KRARequestContext> self(this, take_ref);
    EventGuard guard(eventLock);
    endRequest();
}

void KRARequestContext::endRequest()
{
    if (state < 0)
        state = kError;
    KRANodeGeneric* timerNode = nullptr;
    {
        std::lock_guard<std::mutex> guard(timerLock);
        timerClosed = true;
        std::swap(timerNode, node);
    }
    // Removed outside timerLock: removal waits for a running timeoutEvent, whose retry takes
    // timerLock.
    if (timerNode) {
        timerNode->delTimeoutHandler(this);
        timerNode->destroy();
    }
    // Raw mode ends before the connection is dropped, because endRawMode needs it.
    if (rawMode)
        endRawMode();
    if (connection) {
        // Taken first: forgetMsg may call back into abort.
        KRAConnection* held = connection;
        connection = nullptr;
        held->forgetMsg(taskId, kOwnForget);
        // The context owns the connection and deletes it after forgetting its task.
        delete held;
    }
    for (KRACommandContext& command : commands)
        delete command.answer;
    commands.clear();
    flags = 0;
    target = nullptr;
    while (!replies.empty()) {
        replies.back()->destroy();
        replies.pop_back();
    }
    // Finish comes last, so a handler that drops the context or starts new work finds it already
    // empty.
    KRARequestHandler* handler = mainHandler;
    mainHandler = nullptr;
    if (handler)
        handler->handleFinish();
}

KRARequestHandler* KRARequestContext::getMainHandler()
{
    EventGuard guard(eventLock);
    // Taken under eventLock so an ending request cannot clear the handler between the test and the
    // copy.
    return mainHandler ? mainHandler->copy() : nullptr;
}

int KRARequestContext::startRawMode()
{
    // Raw mode needs an asynchronous connection. rawMode is set only on success, so that
    // endRequest ends it.
    KRAAsyncConnection* async = asAsync(connection);
    if (!async)
        return -1;
    int result = async->startRawMode(this);
    if (result == 0)
        rawMode = true;
    return result;
}

int KRARequestContext::endRawMode()
{
    // The flag clears even when there is no asynchronous connection to tell.
    rawMode = false;
    KRAAsyncConnection* async = asAsync(connection);
    return async ? async->endRawMode() : -1;
}

int KRARequestContext::rawWrite(char* data, int len)
{
    KRAAsyncConnection* async = asAsync(connection);
    return async ? async->startRawWrite(this, data, len) : -1;
}

int KRARequestContext::readData()
{
    KRAAsyncConnection* async = asAsync(connection);
    return async ? async->startRawRead(this) : -1;
}

void KRARequestContext::sendData(const KRAMonitorData& data)
{
    // Forwarded only when the main handler is a monitor handler and the hook is installed.
    if (isMonitorHandler(mainHandler) && KRAMonitorHooks::table().processData)
        KRAMonitorHooks::table().processData(mainHandler, data);
}

// ---- Periodic monitors
KRARequestHandler* KRARequestContext::removeMainHandler()
{
    // The handler is taken out, so ending the request will not tell it finish; the caller owns it
    // from then on.
    EventGuard guard(eventLock);
    KRARequestHandler* handler = mainHandler;
    mainHandler = nullptr;
    return handler;
}
// ---- end of periodic monitors
