/*
 * Receives the packets of the subscription compat_log_subscription. It reads every progress record
 * under the packet's data element, stamps each record with the packet id and passes it to all
 * listeners through the KRASubscriber base.
 */
#include "lib/clients-monitor/KRAOperationsSubscriber.h"

#include "lib/clients-monitor/KRADBMAnswers.h"
#include "lib/clients-monitor/internal/DBMElements.h"
#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"

#include <memory>
#include <vector>

KRAOperationsSubscriber::KRAOperationsSubscriber(KRANodeGeneric* node)
    : KRASubscriber<KRAOpsUpdateHandler>("compat_log_subscription", node)
{}

KRAOperationsSubscriber::~KRAOperationsSubscriber()
{}

int KRAOperationsSubscriber::handle(KRAMessage* message)
{
    if (!message)
        return 0;
    std::vector<KRARequestProgressData> reports;
    std::string id;
    {
        KRAMessageIteratorPtr it(message->newIterator());
        // A packet without root or data yields no reports, but it is still consumed and 0 is
        // returned.
        if (it && it->seek(std::string("/")) == 0 && it->seek(kralib_dbm::EL_DATA) == 0)
            KRAOpsListParser::readAll(it.get(), reports);
        message->getID(&id);
    }
    message->destroy();
    // Every report belongs to the request the packet names, whatever its
    // own progress element says.
    for (KRARequestProgressData& record : reports) {
        record.id = id;
        callSubscribers(record);
    }
    return 0;
}

void KRAOperationsSubscriber::callSubscribers(const KRARequestProgressData& record)
{
    notifyListeners([&record](KRAOpsUpdateHandler* listener) {
        static_cast<KRAProgressHandler*>(listener)->handleProgress(record);
    });
}
