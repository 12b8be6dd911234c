// The router of a director process: every message that reaches the process
// (clients, operator processes, other nodes, the upstream director) comes to
// the director, which answers its own system commands, hands each target its
// copy, fans events out to their subscribers and turns what the accessers
// report about a request into progress reports or errors for its sender, so
// that no request stays unanswered.
#pragma once

#include "common/Compiler.h"
#include "runtime/core/KRAOperator.h"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

class DRAPluginLoader;
class KRAEventLoop;
class KRAMessage;
class KRAMessageIterator;
class KRANamedConListener;
class KRASshConListener;
namespace kra_director {
class MessageCursor;
struct TopLevel;
} // namespace kra_director

class KRA_EXPORT KRADirector : public KRAOperator {
public:
    // Handler results of the system commands.
    enum { kSendReply = 0, kNoReply = 1, kPassUp = 2 };
    // Counter of client names ("krclient<N>").
    static unsigned int client_uniq;

    // configuration (kept as given, not stamped) may be null: the agent
    // configuration file is read then.
    KRADirector(const std::string& id, KRAEventLoop* loop, KRAMessage* configuration);
    ~KRADirector() override;

    using KRAOperator::getConfiguration; // the message, beside the command

    // ---- the operator's slots the director replaces
    void handleIncoming(KRAMessage* message, KRAAccesser* accesser) override;
    void notify(KRAMessage* message, int code, const std::string& sender) override;
    void disconnect(KRAAccesser* accesser) override;
    int reconfigure() override;

    // ---- the director's own, in slot order
    // message stays the caller's; accesser may be null.
    virtual void systemMessage(KRAMessage* message, KRAAccesser* accesser);
    virtual KRAAccesser* remoteMessage(KRAMessage* message, KRAAccesser* accesser,
                                       const std::string& nodeId, const std::string& host);
    virtual void defaultHandle(KRAMessage* message, KRAAccesser* accesser);
    virtual void broadcastDisconnect(const std::string& origin, const std::string& srcIndex,
                                     const std::string& target, const std::string& dstIndex,
                                     const std::string& messageId);
    virtual int subscribe(KRAMessageIterator* request, KRAMessageIterator* reply, int kind);
    virtual int loadPlugin(KRAMessageIterator* request, KRAMessageIterator* reply,
                           KRAAccesser* accesser);
    virtual int unloadPlugin(KRAMessageIterator* request, KRAMessageIterator* reply,
                             KRAAccesser* accesser);
    virtual int broadcast(KRAMessageIterator* request, KRAMessageIterator* reply,
                          KRAMessage* message);
    virtual int cancel(KRAMessageIterator* request, KRAMessageIterator* reply,
                       KRAAccesser* accesser);
    virtual int configuration(KRAMessageIterator* request, KRAMessageIterator* reply,
                              KRAMessage* message, KRAAccesser* accesser);
    virtual int getConfiguration(KRAMessageIterator* request, KRAMessageIterator* reply,
                                 KRAMessage* message, KRAAccesser* accesser);
    virtual int getState(KRAMessageIterator* request, KRAMessageIterator* reply,
                         KRAMessage* message, KRAAccesser* accesser);
    virtual int getVersion(KRAMessageIterator* request, KRAMessageIterator* reply);
    virtual int ping(KRAMessageIterator* request, KRAMessageIterator* reply);
    virtual int connect(KRAMessageIterator* request, KRAMessageIterator* reply);
    virtual int close(KRAMessageIterator* request, KRAMessageIterator* reply);
    virtual int registerClient(KRAMessageIterator* request, KRAMessageIterator* reply,
                               KRAAccesser* accesser);
    virtual int countRegistered(KRAMessageIterator* request, KRAMessageIterator* reply);
    virtual int getVocabulary(KRAMessageIterator* request, KRAMessageIterator* reply);
    virtual int initSsh();
    virtual int initNamedPipe();
    virtual int redirectToSystemOperator(KRAMessageIterator* request, KRAMessageIterator* reply);
    virtual int newSshClient(int fd);
    virtual int newPipeClient(int fd);

    // 0 and *out (the caller's) on success; else the read's code (-2: out
    // of memory), *out null, the failure logged.
    static int readConfigFile(const std::string& path, KRAMessage** out);
    // -1 when no operator factory ever registered; else makes the accessers
    // of the factories that have none yet, their names appended to names.
    int addOperators(std::vector<std::string>* names);
    void delOperators(const std::vector<std::string>& names);

    // Takes accesser as a client connection under name: its messages are
    // stamped as its requests, its queue bounded; a name already taken
    // refuses it (false, the accesser deleted).
    bool addClient(const std::string& name, KRAAccesser* accesser);
    bool isClient(KRAAccesser* accesser) const { return m_clients.count(accesser) != 0; }
    KRAAccesser* findAccesser(const std::string& name) const;
    const std::map<std::string, KRAAccesser*>& getAccessers() const { return m_accessers; }
    const std::multimap<std::string, KRAAccesser*>& getSubscriptions() const
    {
        return m_subscriptions;
    }
    const std::multimap<std::string, KRAAccesser*>& getRegisteredClients() const
    {
        return m_registeredClients;
    }
    const std::string& getMasterID() const { return m_masterId; }
    const std::map<std::string, std::string>& getNodeMap() const { return m_nodeMap; }
    unsigned int getClientQueueLimit() const { return m_clientQueueLimit; }
    void setClientQueueLimit(unsigned int limit) { m_clientQueueLimit = limit; }

protected:
    // The accesser of another node opened on host over ssh, entered under
    // nodeId; null (the caller answers 422) without the Service VE's root
    // or when ssh cannot start.
    KRAAccesser* newRemoteClient(const std::string& nodeId, const std::string& host,
                                 KRAMessage* request);
    // The Service VE's root as the node's VE access shows it, made the
    // process's ConfigSveRoot; "" with ConfigSveRoot left as it was when the
    // node shows none.
    static std::string learnServiceRoot();
    // Sends reply (taken) through accesser, or to the origin it names when
    // accesser is null; false when nobody took it.
    bool sendTo(KRAAccesser* accesser, KRAMessage* reply);
    // The request came from the uplink, or there is no uplink: passing it
    // up is no way out.
    bool atTop(KRAAccesser* accesser) const { return !m_accesser || accesser == m_accesser; }

    std::map<std::string, KRAAccesser*> m_accessers;
    std::unique_ptr<DRAPluginLoader> m_pluginLoader;
    std::multimap<std::string, KRAAccesser*> m_subscriptions;
    std::multimap<std::string, KRAAccesser*> m_registeredClients;
    std::map<std::string, std::string> m_nodeMap;
    std::string m_masterId = "local";
    KRASshConListener* m_sshListener = nullptr;
    KRANamedConListener* m_namedListener = nullptr;
    unsigned int m_clientQueueLimit = 32;

private:
    class RestartWait;
    struct Route;

    // Stamps and screens a client's or remote node's message; false when it
    // was refused (and answered or dropped). It reads the message's top
    // level into *top for findDestinations; both read the message through
    // cursor and leave the cursor anywhere.
    bool admit(KRAMessage* message, KRAAccesser* accesser, kra_director::MessageCursor& cursor,
               kra_director::TopLevel* top);
    void findDestinations(KRAMessage* message, KRAAccesser* accesser, KRAMessageIterator* cursor,
                          const kra_director::TopLevel& top, Route* route);
    void routeTarget(const std::string& name, bool fromHost, Route* route);
    void deliver(KRAMessage* message, KRAAccesser* accesser, Route* route);
    // A copy to accesser; a client that cannot take it is closed.
    bool hand(KRAAccesser* accesser, KRAMessage* copy);
    // An error reply of the director's to message's sender.
    void answerError(KRAMessage* message, KRAAccesser* accesser, int code);
    int pluginCommand(KRAMessageIterator* request, KRAMessageIterator* reply, KRAAccesser* accesser,
                      bool load);
    void forget(KRAAccesser* accesser);
    void removeClientDirectory(const std::string& name);
    void restart(KRAAccesser* accesser, KRAMessage* reply);
    // Deletes, once no routing pass is running, the accessers that went
    // away during one.
    void reap();
    bool isGone(KRAAccesser* accesser) const;

    std::map<KRAAccesser*, std::string> m_clients; // by accesser: its name in m_accessers
    std::vector<KRAAccesser*> m_gone;
    int m_routing = 0;
    bool m_closing = false;
    KRAAccesser* m_commandSender = nullptr; // of the command being run
    bool m_remoteAnswered = false;
    std::unique_ptr<RestartWait> m_restart;

    // ---- configuration
public:
    enum { kMergeSections = 1, kRemoveSections = 2 }; // loadOpsConf's flags

    // Installs message (the caller's) less its src and dst and reconfigures;
    // with save, kragent.conf is replaced too. On failure reply holds the
    // error, the previous configuration is back and the result is -1.
    int applyConfiguration(KRAMessageIterator* request, KRAMessageIterator* reply,
                           KRAMessage* message, bool save);
    // 0 when kragent.conf holds the configuration, else -1 (errno says why).
    int saveConfig2File();
    // kMergeSections: the sections of names that file holds and the
    // configuration lacks are added to it; kRemoveSections: the sections of
    // names are taken out. The result is installed and saved with all
    // rights: 0, file's read result, or -1.
    int loadOpsConf(const std::string& file, const std::vector<std::string>& names, int flags);

private:
    // message's copy for destination: a publication of the configuration
    // goes whole to those who subscribed with root rights, redacted to the
    // others.
    KRAMessage* copyFor(KRAMessage* message, KRAAccesser* destination);
    // Whether accesser's subscription to name was made with root rights.
    void markSubscriber(const std::string& name, KRAAccesser* accesser, bool root);
    void forgetSubscriber(KRAAccesser* accesser);

    std::set<std::pair<KRAAccesser*, std::string>> m_rootSubscribers;
    // ---- end of configuration
    // ---- clients and remote nodes
public:
    // The listeners initSsh and initNamedPipe made; null before.
    KRASshConListener* getSshListener() const { return m_sshListener; }
    KRANamedConListener* getNamedListener() const { return m_namedListener; }

private:
    // Stops and deletes both listeners (KRADirectorClients.cpp).
    void endListeners();
    // ---- end of clients and remote nodes
    // ---- operation, service and generic directors
protected:
    // The uplink is gone but the loop goes on: cleared, and deleted once no
    // routing pass runs (KRADirectorClients.cpp).
    void dropUplink();
    // True for a command whose handler checks the sender's rights itself,
    // so the root check before it is skipped.
    virtual bool checksOwnRights(const std::string& command) const
    {
        (void)command;
        return false;
    }
    // ---- end of operation, service and generic directors
};
