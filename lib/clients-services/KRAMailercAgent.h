// The client proxy of the mail service inside a VE: every call becomes one
// command to the operator "mailerc" on the proxy's node, with the VE id
// first. Its static writers put mailboxes and mailing lists into a command.
#pragma once

#include "common/Compiler.h"
#include "lib/request/KRAMailerc.h"
#include "lib/request/KRARequestModificator.h"

#include <string>
#include <utility>
#include <vector>

class KRAEMailForward;
class KRAMailBox;
class KRAMailListInfo;
class KRAMailListInfoEx;
class KRAMessageIterator;
class KRANodeGeneric;

class KRA_EXPORT KRAMailercAgent : public KRARequestModificatorImpl<KRAMailerc>,
                                   public virtual KRAMailerc {
public:
    explicit KRAMailercAgent(KRANodeGeneric* node);
    ~KRAMailercAgent() override;

    // Results: synchronous calls 0 when the operator answered as expected,
    // else -1 with the failure as the last error; asynchronous calls 0 once
    // sent. A null output list or record is refused with -6 (also the last error)
    // and nothing is sent. Answers are appended to the caller's lists, which
    // must outlive the request.
    int addForward(int veid, const KRAEMailForward& forward) override;
    int removeForward(int veid, const std::string& origin) override;
    // An empty origin lists every forward.
    int listForward(int veid, std::vector<KRAEMailForward>* forwards,
                    const std::string& origin) override;
    int addMBox(int veid, const KRAMailBox& mbox) override;
    int editMBox(int veid, const KRAMailBox& mbox) override;
    int removeMBox(int veid, const std::string& name) override;
    int cleanMBox(int veid, const std::string& name) override;
    // An empty name lists every mailbox; passwords are never read back.
    int listMBox(int veid, std::vector<KRAMailBox>* mboxes, const std::string& name) override;
    int addMList(int veid, const KRAMailListInfoEx& mlist) override;
    int editMList(int veid, const KRAMailListInfoEx& mlist) override;
    int removeMList(int veid, const std::string& name) override;
    // filter null: every list.
    int listMList(int veid, std::vector<KRAMailListInfo>* mlists,
                  const KRAMailListInfo* filter) override;
    // An answer without the list leaves mlist as it was.
    int getMList(int veid, const std::string& name, KRAMailListInfoEx* mlist) override;
    int addSubscriber(int veid, const std::string& mlist,
                      const std::vector<std::string>& addresses) override;
    int removeSubscriber(int veid, const std::string& mlist, const std::string& address) override;
    // A list without subscribers is answered as a broken reply.
    int listSubscriber(int veid, const std::string& mlist,
                       std::vector<std::string>* subscribers) override;
    int addDomain(int veid, const std::string& name) override;
    int listDomain(int veid, std::vector<std::string>* domains) override;
    int removeDomain(int veid, const std::string& name) override;

    KRAMailerc* getThis() override { return this; }

    // Opens command with the VE id; null when no packet could be made.
    KRAMessageIterator* beginCommand(int command, int veid);

    // Each writer appends under the cursor and leaves it where it was.
    // The mailbox tree: mbox, password (Base64, always), password_crypted
    // when set, autoresponder; the size is never sent.
    static void serializeMBox(KRAMessageIterator* it, const KRAMailBox& mbox);
    // name and owner always, subscribers when not 0.
    static void serializeMList(KRAMessageIterator* it, const KRAMailListInfo& mlist);
    // The short form, then the seven texts that are not empty, in order.
    static void serializeMList(KRAMessageIterator* it, const KRAMailListInfoEx& mlist);

    // One "exclude" per (sender, subject) pair, each part only when not
    // empty: a pair with neither is an empty element.
    class KRA_EXPORT SerializeMBoxExclude {
    public:
        explicit SerializeMBoxExclude(KRAMessageIterator* it) : m_it(it) {}
        void operator()(const std::pair<std::string, std::string>& exclude);

    private:
        KRAMessageIterator* m_it;
    };

private:
    // A command holding, after the VE id, text under id (none when text is
    // empty and optional is set), answered into out by a new Parser on it.
    // A null out is refused.
    template <class Parser, class Out>
    int ask(int command, int veid, Out* out, int id, const std::string& text, bool optional);
    // A command holding one plain text child after the VE id.
    int sendText(int command, int veid, int id, const std::string& text);
    // A command holding the mailbox tree, or the full list tree.
    int sendMBox(int command, int veid, const KRAMailBox& mbox);
    int sendMList(int command, int veid, const KRAMailListInfoEx& mlist);
};
