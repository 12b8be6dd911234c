// The base of every operator that serves commands. It takes one request at a
// time, runs each command under the operator's element of data through a
// table of member operations, and posts one reply carrying each command's
// result. On the way it answers the "configuration" command, hears the
// director's notices of lost clients and cancellations, sends progress,
// start, finish and timeout reports, and turns every output line of a
// program a command runs into a progress report.
#pragma once

#include "common/Compiler.h"
#include "common/GenExec.h"
#include "common/HashMap.h"
#include "common/IDRangeArray.h"
#include "lib/request/KRAErrorMaps.h"
#include "runtime/core/KRAOperator.h"

#include <cstdarg>
#include <string>

class KRAMessage;
class KRAMessageIterator;
class KRAVECore;
class KRAVOC;

class KRAOperatorFunctional;

// A command handler: request on the command element, reply on the reply's
// element named like the operator, where it writes its results and errors.
// Its result is not looked at.
using KRAOpMethod = int (KRAOperatorFunctional::*)(KRAMessageIterator* request,
                                                  KRAMessageIterator* reply);

// A handler of a derived operator, as a row of the command table holds it.
template <class T>
KRAOpMethod kraOpMethod(int (T::*method)(KRAMessageIterator*, KRAMessageIterator*))
{
    return static_cast<KRAOpMethod>(method);
}

// One row of the command table. A row without a method names a command the
// operator knows but does not serve (error 424).
struct KRAOpMethodInfo {
    KRAOpMethod method;
    bool allowedWithoutRoot;
};

// One row of the timeouts table: the command's timeout in seconds.
struct KRAOpTimeOutInfo {
    int timeout;
};

using KRAOpMethodMap = HashMap<std::string, KRAOpMethodInfo>;
using KRAOpTimeOutMap = HashMap<std::string, KRAOpTimeOutInfo>;

class KRA_EXPORT KRAOperatorFunctional : public KRAOperator, public CallBack {
public:
    // Progress statuses.
    enum { kStarted = 1, kRunning = 2, kFinished = 3, kFailed = 4 };
    // Flag bits of checkVE.
    enum {
        kNodeWhenAbsent = 1, // no veid: the node itself for a root request
        kAnyVE = 2,          // a veid outside the request's rights is used
    };
    // The target of reports that go to the log subscription.
    static constexpr const char* kLogSubscription = "compat_log_subscription";

    KRAOperatorFunctional();
    explicit KRAOperatorFunctional(const std::string& id);
    ~KRAOperatorFunctional() override;

    // Runs process(message); the message is the operator's from then on.
    void handleIncoming(KRAMessage* message, KRAAccesser* accesser) override;
    // 0; -1 without configuration or without the operator's section. Reads
    // the node id and the known commands' timeouts.
    int reconfigure() override;

    // Sends message to the director (the accesser owns it then); without an
    // accesser of its own the message is released.
    virtual void post(KRAMessage* message, int unused);
    // A progress reply to the request, to the requester, the log
    // subscription or both, after the request's flags; op and list may be
    // null.
    virtual void reportProgress(KRAMessageIterator* request, const std::string& text, int percent,
                                int status, const char* op, const IDRangeArray* list);
    // Asks the director for seconds more: 0 when a timeout report went, -1
    // when the request was handed back to be queued again with them.
    virtual int reportTimeout(KRAMessageIterator* request, int seconds);
    // Runs the request's commands and posts the reply; the request is
    // released on every path.
    virtual void process(KRAMessage* request);
    // The director lost a client: a derived operator forgets what it holds
    // for it.
    virtual void disconnectClient(const std::string& origin, const std::string& index);
    virtual void cancel(const std::string& messageID, const std::string& origin);
    // A line of a running program's output: a running-status report of the
    // command. 0, so the runner keeps the line too.
    int callback(const char* line) override;
    // Installs this operator as the process's program output hook for the
    // command at cursor, and takes it away again.
    virtual void startCallback(KRAMessageIterator* cursor);
    virtual void stopCallback();
    virtual int preProcess(KRAMessageIterator* request, KRAMessageIterator* reply);
    virtual int postProcess(KRAMessageIterator* request, KRAMessageIterator* reply);
    // operationText, when not empty, names the operation; otherwise it is
    // made from the command, the VE list and text.
    virtual void reportStart(KRAMessageIterator* request, const std::string& text,
                             const std::string& operationText);
    virtual void reportFinish(KRAMessageIterator* request);

    int getState() const { return m_state; }
    void setState(int state) { m_state = state; }
    // The command's timeout; 0 for a command the table does not hold, or
    // without a table.
    int getTimeoutS(const std::string& name) const;
    int reportTimeoutS(KRAMessageIterator* request, const std::string& name);
    const std::string& getNodeID() const { return m_nodeId; }

    // Reply building: the cursor stays where it was on success; on a failed
    // write the failing call's result, the cursor maybe inside the element.
    static int addOk(KRAMessageIterator* cursor);
    // code under error, and the text the table (or any registered table)
    // gives it, formatted with the arguments, as message; a code no table
    // knows gets no message.
    static int addError(KRAMessageIterator* cursor, const KRAErrorMap& table, int code, ...);
    static int vaddError(KRAMessageIterator* cursor, const KRAErrorMap& table, int code,
                         va_list args);
    // One progress element under cursor: message (Base64) when text is not
    // empty, percent when not -1, op when given, status when not 0, and the
    // VE list (granted to the message) when given.
    static int addProgress(KRAMessageIterator* cursor, const std::string& text, int percent,
                           int status, const char* op, const IDRangeArray* list);
    // The VE at path under request, checked against the request's rights;
    // the caller releases it. Null after an error was added to reply.
    static KRAVECore* checkVE(KRAMessageIterator* request, KRAMessageIterator* reply, int flags,
                              const char* path);
    // The existing VE veid (the node's stand-in for 0); error 417 when none.
    static KRAVECore* checkVE(int veid, KRAMessageIterator* reply, int flags);

protected:
    // Set by the concrete operator; the tables live as long as it does.
    void setCommands(KRAOpMethodMap* commands) { m_commands = commands; }
    void setTimeouts(KRAOpTimeOutMap* timeouts) { m_timeouts = timeouts; }

    KRAMessageIterator* m_progressCursor = nullptr;
    std::string m_command;
    std::string m_operationText;
    std::string m_errorText;
    IDRangeArray m_veList;
    bool m_started = false;
    KRAOpMethodMap* m_commands = nullptr;
    KRAOpTimeOutMap* m_timeouts = nullptr;
    int m_state = 0;
    int m_lastTimeout = 0;
    std::string m_nodeId;

private:
    // How one command ended: go on with the next, or end the request.
    enum class Outcome { Next, Posted, Dropped };
    Outcome runCommand(KRAMessageIterator* command, KRAMessageIterator* reply);
    Outcome configure(KRAMessageIterator* command, KRAMessageIterator* reply);
    // Runs every element named like the operator; false when none ran.
    bool runOperatorElements(KRAMessageIterator* request, KRAMessageIterator* reply,
                             Outcome* outcome);
    void handleNotice(KRAMessage* request);
    void readTimeouts(KRAMessageIterator* section);
};

// The node vocabulary's error texts, 1301 to 1304, and the codes its
// failures (-2 to -5) are answered with.
extern KRA_EXPORT KRAErrorMap VOCErrors;
extern KRA_EXPORT HashMap<int, int> vocCodes;

// Writes the vocabulary items the request asks for (its parameter and
// category children, or everything) under reply; vocabulary null means the
// process's node vocabulary. 0, or the code of the error added to reply.
KRA_EXPORT int getVOC(KRAMessageIterator* request, KRAMessageIterator* reply, KRAVOC* vocabulary);
