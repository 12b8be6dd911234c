/*
 * Implements the base of operators that serve commands. process builds the reply, walks every
 * element named like the operator, and runs each command through runCommand, which looks it up in
 * the concrete operator's table, checks root rights and calls the handler with the program output
 * hook installed. Output lines then come back through callback as progress reports. The reply is
 * posted unless reportTimeout handed the request back (m_state 1), and requests without the
 * operator's element go to handleNotice. The reporting methods share m_command, m_operationText,
 * m_errorText, m_veList and m_started with the handlers of the current command.
 */
#include "runtime/functional/KRAOperatorFunctional.h"

#include "common/AutoDestroy.h"
#include "common/Logger.h"
#include "lib/vemodel/KRAVEAccess.h"
#include "lib/vemodel/KRAVEDirect.h"
#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"
#include "msg/KRAMsgFactory.h"
#include "runtime/core/KRAAccesser.h"
#include "runtime/core/KRAErrors.h"
#include "runtime/internal/ConfigValues.h"

#include <ctime>
#include <memory>

namespace {

constexpr const char* kConfigurationCommand = "configuration";

// Ends the program output hook of a command however its handler returned, so
// that no later output line reaches a request that is finished, also when a
// derived operator's stopCallback forgets the hook.
class CommandHook {
public:
    CommandHook(KRAOperatorFunctional* op, KRAMessageIterator* command) : m_op(op)
    {
        m_op->startCallback(command);
    }
    // Runs however runCommand leaves the handler's scope; the second check removes the process
    // hook only while it still points at this operator.
    ~CommandHook()
    {
        m_op->stopCallback();
        if (GenExec::callback == m_op)
            GenExec::stopCallback();
    }
    CommandHook(const CommandHook&) = delete;
    CommandHook& operator=(const CommandHook&) = delete;

private:
    KRAOperatorFunctional* m_op;
};

} // namespace

KRAOperatorFunctional::KRAOperatorFunctional()
{}

KRAOperatorFunctional::KRAOperatorFunctional(const std::string& id) : KRAOperator(id)
{}

KRAOperatorFunctional::~KRAOperatorFunctional()
{
    // The process-wide output hook is cleared only when it still points at this operator, so
    // another operator's hook is left alone.
    if (GenExec::callback == this)
        GenExec::stopCallback();
}

void KRAOperatorFunctional::handleIncoming(KRAMessage* message, KRAAccesser* accesser)
{
    (void)accesser;
    // The accesser is not used here; replies leave through m_accesser in post.
    process(message);
}

// ---- command dispatch -------------------------------------------------------

void KRAOperatorFunctional::process(KRAMessage* request)
{
    if (!request)
        return;
    // Declared first, so that the cursors on it end before it does.
    auto_destroy<KRAMessage> held(request);
    // If the reply, either cursor or the reply's /data is missing, both messages are released by
    // their holders and nothing is posted.
    auto_destroy<KRAMessage> reply(request->genReply(m_id));
    KRAMessageIteratorPtr in(request->newIterator());
    KRAMessageIteratorPtr out(reply.get() ? reply->newIterator() : nullptr);
    if (!in || !out || out->seek("/data") != 0)
        return;
    // Per-request state: a handler sets m_state to 1 through reportTimeout to hand the request
    // back, and m_lastTimeout keeps the last granted timeout.
    m_state = 0;
    m_lastTimeout = 0;
    if (in->seek("/data") == 0) {
        preProcess(in.get(), out.get());
        Outcome outcome = Outcome::Next;
        // Dropped releases request and reply without posting; Posted sends the reply at once and
        // skips postProcess.
        bool handled = runOperatorElements(in.get(), out.get(), &outcome);
        if (outcome == Outcome::Dropped)
            return;
        if (outcome == Outcome::Posted) {
            // Each cursor is released before the message it points into: the request's before the
            // request, the reply's before the reply goes to post.
            in.reset();
            held.reset();
            out.reset();
            post(reply.release(), 0);
            return;
        }
        // No operator element at all marks a notice from the director, which gets no reply.
        if (!handled) {
            handleNotice(request);
            return;
        }
        postProcess(in.get(), out.get());
    }
    in.reset();
    held.reset();
    out.reset();
    // A command that answers later, or a request handed back, has its reply
    // posted elsewhere or not at all.
    if (m_state != 1)
        post(reply.release(), 0);
}

bool KRAOperatorFunctional::runOperatorElements(KRAMessageIterator* request,
                                                KRAMessageIterator* reply, Outcome* outcome)
{
    bool handled = false;
    // Both loops stop once m_state is nonzero, so after a hand-back no further command of the
    // request runs.
    for (int at = request->firstChild(m_id); at == 0 && m_state == 0;
         at = request->nextSibling(m_id)) {
        handled = true;
        // Each operator element gets a reply element of the same name, and the reply cursor enters
        // it for the answers; if it cannot be made, the walk ends with handled already true.
        if (reply->newChild(m_id, std::string()) != 0)
            break;
        bool looked = false;
        // firstChild without a name enters the operator element; seekUp is needed only when it
        // did.
        for (int command = request->firstChild(); command == 0 && m_state == 0;
             command = request->nextSibling()) {
            looked = true;
            *outcome = runCommand(request, reply);
            // A command that ends the request returns with both cursors still inside the elements;
            // process posts or drops from there.
            if (*outcome != Outcome::Next)
                return true;
        }
        if (looked)
            request->seekUp();
        reply->seekUp();
    }
    return handled;
}

KRAOperatorFunctional::Outcome KRAOperatorFunctional::runCommand(KRAMessageIterator* request,
                                                                 KRAMessageIterator* reply)
{
    // Handlers get cursors of their own, free to move.
    KRAMessageIteratorPtr command(request->newIterator());
    KRAMessageIteratorPtr answer(reply->newIterator());
    if (!command || !answer)
        return Outcome::Posted;
    // The per-command state is reset so reportStart and reportFinish do not inherit text or a VE
    // list from the previous command.
    m_command = command->curName();
    m_operationText.clear();
    m_errorText.clear();
    m_veList.clear();
    m_started = false;
    // The configuration command is served before the table lookup, so it works even without a
    // command table.
    if (m_command == kConfigurationCommand)
        return configure(command.get(), answer.get());
    // Without a table from the concrete operator, any other command drops the whole request with
    // no reply.
    if (!m_commands)
        return Outcome::Dropped;
    auto row = m_commands->find(m_command);
    if (row == m_commands->end()) {
        // An unknown command gets error 401 with its name and the reply is posted at once; later
        // commands are not run.
        addError(answer.get(), KRAErrors, 401, m_command.c_str());
        return Outcome::Posted;
    }
    if (!row->second.method) {
        addError(answer.get(), KRAErrors, 424, m_command.c_str());
        return Outcome::Posted;
    }
    // Only rows marked allowedWithoutRoot skip the root check; otherwise a request without root
    // rights ends with 414.
    if (!row->second.allowedWithoutRoot && !command->checkRootAccess()) {
        addError(answer.get(), KRAErrors, 414);
        return Outcome::Posted;
    }
    // The hook lasts until return, so lines of programs the handler runs become progress of this
    // command; the handler's result is ignored and the walk goes on.
    CommandHook hook(this, command.get());
    (this->*row->second.method)(command.get(), answer.get());
    return Outcome::Next;
}

// The request itself becomes the configuration: its configuration element
// under the operator's element is the new section. The commands after it are
// not run.
KRAOperatorFunctional::Outcome KRAOperatorFunctional::configure(KRAMessageIterator* command,
                                                                KRAMessageIterator* reply)
{
    if (!command->checkRootAccess()) {
        addError(reply, KRAErrors, 414);
        return Outcome::Posted;
    }
    // A copy of the current configuration is kept so it can be installed again when the new one is
    // rejected.
    auto_destroy<KRAMessage> kept(m_configuration ? m_configuration->copy() : nullptr);
    // The request's whole message becomes the configuration; reconfigure reads this operator's
    // section of it.
    setConfiguration(command->getMessage());
    if (reconfigure() == 0) {
        addOk(reply);
        return Outcome::Posted;
    }
    addError(reply, KRAErrors, 400, "configuration rejected");
    setConfiguration(kept.get());
    reconfigure();
    return Outcome::Posted;
}

// A request without the operator's element comes from the director itself
// and is never answered.
void KRAOperatorFunctional::handleNotice(KRAMessage* request)
{
    KRAMessageIteratorPtr cursor(request->newIterator());
    if (!cursor)
        return;
    // A disconnection broadcast passes the origin and /src/index (empty when absent) to
    // disconnectClient; otherwise a cancel's message_id goes to cancel, and any other notice is
    // ignored.
    if (cursor->seekPresence("/data/system/broadcast/disconnected") == 0) {
        std::string index;
        if (cursor->getValue(&index, "/src/index") != 0)
            index.clear();
        disconnectClient(request->getOrigin(), index);
        return;
    }
    std::string messageID;
    if (cursor->getValue(&messageID, "/data/system/cancel/message_id") == 0)
        cancel(messageID, request->getOrigin());
}

void KRAOperatorFunctional::post(KRAMessage* message, int unused)
{
    (void)unused;
    if (!message)
        return;
    // Without an accesser the message is destroyed here, so on every path the caller gives up
    // ownership.
    if (!m_accesser) {
        message->destroy();
        return;
    }
    // A message without a readable time is stamped with the current time in seconds.
    long stamp = 0;
    if (message->getTime(&stamp) != 0)
        message->setTime(long(time(nullptr)));
    m_accesser->send(message);
}

int KRAOperatorFunctional::reconfigure()
{
    if (!m_configuration)
        return -1;
    KRAMessageIteratorPtr cursor(m_configuration->newIterator());
    if (!cursor)
        return -1;
    std::string nodeID;
    // The node id becomes empty when the global section lacks it, and is stored even when the
    // operator's own section is missing and -1 follows.
    if (cursor->getValue(&nodeID, "/data/global/configuration/id") != 0)
        nodeID.clear();
    m_nodeId = nodeID;
    // The section is named after the operator: for id op it is /data/op/configuration.
    if (cursor->seek("/data/" + m_id + "/configuration") != 0)
        return -1;
    readTimeouts(cursor.get());
    return 0;
}

// Only commands the table knows take a value, and only one that reads as a
// number: the table never grows from a configuration.
void KRAOperatorFunctional::readTimeouts(KRAMessageIterator* section)
{
    // Nothing changes without a timeouts table or a timeouts child; firstChild enters that child,
    // so the loop walks its entries.
    if (!m_timeouts || section->firstChild("timeouts") != 0)
        return;
    for (int at = section->firstChild(); at == 0; at = section->nextSibling()) {
        auto row = m_timeouts->find(section->curName());
        int seconds = 0;
        // An entry named in the table whose value reads as an integer replaces that row's timeout;
        // e.g. an entry create holding 120 sets create to 120 seconds.
        if (row != m_timeouts->end() && kra_config::readInt(section, std::string(), &seconds) == 0)
            row->second.timeout = seconds;
    }
}

int KRAOperatorFunctional::getTimeoutS(const std::string& name) const
{
    if (!m_timeouts)
        return 0;
    auto row = m_timeouts->find(name);
    return row == m_timeouts->end() ? 0 : row->second.timeout;
}

void KRAOperatorFunctional::disconnectClient(const std::string& origin, const std::string& index)
{
    (void)origin;
    (void)index;
}

void KRAOperatorFunctional::cancel(const std::string& messageID, const std::string& origin)
{
    debug(KRA_LOG_INFO, "%s: CANCEL %s from %s\n", m_id.c_str(), messageID.c_str(),
          origin.c_str());
}

int KRAOperatorFunctional::preProcess(KRAMessageIterator* request, KRAMessageIterator* reply)
{
    (void)request;
    (void)reply;
    return 0;
}

int KRAOperatorFunctional::postProcess(KRAMessageIterator* request, KRAMessageIterator* reply)
{
    (void)request;
    (void)reply;
    return 0;
}

// ---- reply building ---------------------------------------------------------

int KRAOperatorFunctional::addOk(KRAMessageIterator* cursor)
{
    // The ok element is created and entered, so seekUp puts the cursor back where it was.
    int rc = cursor->newChild("ok", "");
    if (rc == 0)
        rc = cursor->seekUp();
    return rc;
}

int KRAOperatorFunctional::addError(KRAMessageIterator* cursor, const KRAErrorMap& table, int code,
                                    ...)
{
    va_list args;
    va_start(args, code);
    int rc = vaddError(cursor, table, code, args);
    va_end(args);
    return rc;
}

int KRAOperatorFunctional::vaddError(KRAMessageIterator* cursor, const KRAErrorMap& table,
                                     int code, va_list args)
{
    if (int rc = cursor->newChild("error", ""))
        return rc;
    if (int rc = cursor->putValue(code, "code"))
        return rc;
    std::string text;
    // When the code's text cannot be formatted, the error holds only the code.
    if (vformatError(table, code, &text, args)) {
        if (int rc = cursor->putValue(text, "message"))
            return rc;
    }
    return cursor->seekUp();
}

// ---- VE checks --------------------------------------------------------------

KRAVECore* KRAOperatorFunctional::checkVE(KRAMessageIterator* request, KRAMessageIterator* reply,
                                          int flags, const char* path)
{
    int veid = 0;
    int read = request->getVE(&veid, path);
    // -1 means no veid: with kNodeWhenAbsent a root request gets the node (veid 0) and any other
    // gets 414; without that flag the error is 400.
    if (read == -1) {
        if ((flags & kNodeWhenAbsent) && request->checkRootAccess()) {
            veid = 0;
        } else {
            if (flags & kNodeWhenAbsent)
                addError(reply, KRAErrors, 414);
            else
                addError(reply, KRAErrors, 400, "veid absent");
            return nullptr;
        }
    } else if (read == -2 && !(flags & kAnyVE)) {
        addError(reply, KRAErrors, 414);
        return nullptr;
    }
    return checkVE(veid, reply, flags);
}

KRAVECore* KRAOperatorFunctional::checkVE(int veid, KRAMessageIterator* reply, int flags)
{
    (void)flags;
    // Veid 0 resolves to the dummy VE with no lookup and no error.
    if (veid == 0)
        return KRAVEAccess::getDummyVE(0);
    // The registered access first, then the files themselves.
    KRAVEAccess* access = veaccess ? veaccess : KRAVEAccess::direct();
    // When neither access resolves the veid, error 417 carries the number.
    KRAVECore* ve = access ? access->resolveVE(veid) : nullptr;
    if (!ve)
        addError(reply, KRAErrors, 417, veid);
    return ve;
}

// ---- progress, start, finish and timeout reports ----------------------------

void KRAOperatorFunctional::reportProgress(KRAMessageIterator* request, const std::string& text,
                                           int percent, int status, const char* op,
                                           const IDRangeArray* list)
{
    KRAMessage* message = request ? request->getMessage() : nullptr;
    if (!message)
        return;
    int progress = 0;
    int log = 0;
    message->getProgress(&progress);
    message->getLog(&log);
    // The log subscription only hears reports while m_started is true, between reportStart and
    // reportFinish.
    bool toLog = log != 0 && m_started;
    // Nothing is sent when the request asked for neither progress nor log, or when there is no
    // text and no percent; an empty output line from callback is such a case.
    if ((progress == 0 && !toLog) || (text.empty() && percent == -1)) {
        // Nothing to say: a granted timeout is asked again, so that the
        // director's timer for the request is armed again.
        if (m_lastTimeout != 0)
            reportTimeout(request, m_lastTimeout);
        return;
    }
    auto_destroy<KRAMessage> report(message->genReply(m_id));
    KRAMessageIteratorPtr cursor(report.get() ? report->newIterator() : nullptr);
    // The report is typed more-follows, as it comes before the final reply.
    if (!cursor || report->setType(KRA_MSG_MORE) != 0 || cursor->seek("/data") != 0)
        return;
    // The operation is named after operator and command, e.g. op.create for command create of
    // operator op.
    std::string operation = op ? m_id + "." + op : std::string();
    addProgress(cursor.get(), text, percent, status, op ? operation.c_str() : nullptr, list);
    if (toLog) {
        // Both flags: the requester and the log subscription; log alone:
        // only the subscription.
        if (progress == 0)
            report->setTarget(kLogSubscription);
        else if (cursor->seekRoot() == 0 && cursor->newChild("target", "") == 0)
            cursor->putValue(std::string(kLogSubscription), std::string());
    }
    // The cursor is released before the report is handed to post.
    cursor.reset();
    post(report.release(), 0);
}

int KRAOperatorFunctional::addProgress(KRAMessageIterator* cursor, const std::string& text,
                                       int percent, int status, const char* op,
                                       const IDRangeArray* list)
{
    if (int rc = cursor->newChild("progress", ""))
        return rc;
    int rc = 0;
    if (!text.empty())
        rc = cursor->putValueBase64(text, "message");
    if (rc == 0 && percent != -1)
        rc = cursor->putValue(percent, "percent");
    if (rc == 0 && op)
        rc = cursor->putValue(std::string(op), "op");
    if (rc == 0 && status != 0)
        rc = cursor->putValue(status, "status");
    if (rc == 0 && list && !list->empty())
        rc = cursor->putVEList(*list, true);
    // On success the cursor returns to the progress element's parent.
    return rc == 0 ? cursor->seekUp() : rc;
}

void KRAOperatorFunctional::reportStart(KRAMessageIterator* request, const std::string& text,
                                        const std::string& operationText)
{
    // A built name with an empty VE list: command start with text "now" gives "Operation start
    // now", reported as "Operation start now is started." at 0 percent.
    if (!operationText.empty()) {
        m_operationText = operationText;
    } else {
        m_operationText = "Operation " + m_command;
        if (!m_veList.empty())
            m_operationText += " with the VPS(s) VEID" + std::string(m_veList);
        m_operationText += " " + text;
    }
    m_started = true;
    reportProgress(request, m_operationText + " is started.", 0, kStarted, m_command.c_str(),
                   &m_veList);
}

void KRAOperatorFunctional::reportFinish(KRAMessageIterator* request)
{
    m_operationText += " is finished ";
    int status = kFinished;
    // A non-empty m_errorText turns the finish into kFailed: with "disk full" the text ends "is
    // finished with errors: disk full." at 100 percent.
    if (m_errorText.empty()) {
        m_operationText += "successfully.";
    } else {
        m_operationText += "with errors: " + m_errorText + ".";
        status = kFailed;
    }
    // Still started here, so that the log subscription hears the finish.
    reportProgress(request, m_operationText, 100, status, m_command.c_str(), &m_veList);
    m_started = false;
}

int KRAOperatorFunctional::reportTimeout(KRAMessageIterator* request, int seconds)
{
    KRAMessage* message = request ? request->getMessage() : nullptr;
    if (!message)
        return 0;
    int limit = 0;
    message->getTimeoutLimit(&limit);
    // Within the request's limit, including equal to it, only a timeout report is sent; above it
    // the request is handed back once with the larger timeout.
    if (seconds > limit) {
        int type = 0;
        message->getType(&type);
        // Handed back once already: a second hand-back would queue and run
        // the request again for ever, repeating its side effects. It gets
        // what its limit allows instead.
        if (type & KRA_MSG_REQUEUE) {
            seconds = limit;
        } else {
            // The request is marked requeued and a copy goes to the director; m_state 1 stops the
            // remaining commands and keeps process from posting the reply.
            message->setType(type | KRA_MSG_REQUEUE);
            message->setTimeout(seconds);
            m_state = 1;
            post(message->copy(), 0);
            return -1;
        }
    }
    std::string id;
    message->getID(&id);
    // The report is a new packet with only the request's id, the granted seconds and the
    // more-follows and timeout bits; if any step fails, nothing is sent and 0 is still returned.
    auto_destroy<KRAMessage> report(KRAMsgFactory::createNew());
    if (!report.get() || report->create("packet") != 0 || report->setID(id) != 0 ||
        report->setTimeout(seconds) != 0 || report->setType(KRA_MSG_MORE | KRA_MSG_TIMEOUT) != 0)
        return 0;
    post(report.release(), 0);
    // Kept so that a later progress call with nothing to say asks for it again.
    m_lastTimeout = seconds;
    return 0;
}

int KRAOperatorFunctional::reportTimeoutS(KRAMessageIterator* request, const std::string& name)
{
    // A command missing from the table asks for 0 seconds.
    return reportTimeout(request, getTimeoutS(name));
}

int KRAOperatorFunctional::callback(const char* line)
{
    // Lines count only while a command's cursor is set; they go out at percent -1 with kRunning,
    // no op and no VE list.
    if (m_progressCursor && line)
        reportProgress(m_progressCursor, line, -1, kRunning, nullptr, nullptr);
    return 0;
}

void KRAOperatorFunctional::startCallback(KRAMessageIterator* cursor)
{
    // The cursor is stored before the hook is installed, so the first line already has a request
    // to report on.
    m_progressCursor = cursor;
    GenExec::startCallback(this);
}

void KRAOperatorFunctional::stopCallback()
{
    // The hook is removed before the cursor is cleared, the reverse of startCallback's order.
    GenExec::stopCallback();
    m_progressCursor = nullptr;
}
