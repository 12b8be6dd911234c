// Record lists read from a message: kraMessageGetVector over service items
// beside the same loop written by hand (first child, read the name, next
// sibling) and beside the floor of walking the items without reading them.
// The library's reader walks on a cursor of its own, which the hand loop
// does not need: the figures show what that costs.
#include "BenchSupport.h"
#include "lib/clients-content/KRAValueSerializer.h"
#include "lib/clients-ve/KRAService.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

using krabench::Message;

// Builds one message whose data element holds a given number of service children, each with a
// name, and times three ways of walking those children from a cursor parked at data: the library's
// vector reader, a hand loop that reads each name, and a loop that only counts. Each benchmark
// builds its message and cursor once, outside the timed loop, so every pass starts from the cursor
// the previous pass left. sameWork checks, on 16 services, that all three see 16 items and that
// both readers agree name by name; main passes it to runComparison.
const int kService = 1100;
const int kName = 1026;

// data{service{name=s0},service{name=s1},...}
Message serviceList(int count)
{
    Message message(KRAMsgFactory::createNew());
    if (!message || message->create("packet") != 0)
        abort();
    KRAMessageIteratorPtr cursor(message->newIterator());
    if (cursor->newChild("data", "") != 0)
        abort();
    for (int i = 0; i < count; ++i) {
        cursor->newChild(kService, 0);
        cursor->putValue("s" + std::to_string(i), kName);
        // Stepping back up after each child makes the next service a sibling under data rather
        // than nested in the last one: count 2 gives data{service{name=s0},service{name=s1}}.
        cursor->seekUp();
    }
    return message;
}

KRAMessageIteratorPtr atData(KRAMessage* message)
{
    KRAMessageIteratorPtr cursor(message->newIterator());
    if (!cursor || cursor->seek("data") != 0)
        abort();
    return cursor;
}

std::vector<KRAService> byLibrary(KRAMessageIterator* data)
{
    std::vector<KRAService> list;
    kraMessageGetVector(data, &list, kService, 0);
    return list;
}

std::vector<KRAService> byHand(KRAMessageIterator* data)
{
    std::vector<KRAService> list;
    // No service child means an empty list; the cursor has not moved, so no seekUp is needed.
    if (data->firstChild(kService) != 0)
        return list;
    do {
        KRAService service;
        // A service without a name ends the list there, keeping the items already read.
        if (data->getValue(&service.name, kName) != 0)
            break;
        list.push_back(service);
    } while (data->nextSibling(kService) == 0);
    // Returns from the last service to data, so the next timed pass starts where this one did.
    data->seekUp();
    return list;
}

int walkOnly(KRAMessageIterator* data)
{
    int count = 0;
    if (data->firstChild(kService) != 0)
        return 0;
    do
        ++count;
    while (data->nextSibling(kService) == 0);
    data->seekUp();
    return count;
}

void BM_LibraryReader(benchmark::State& state)
{
    Message message = serviceList(int(state.range(0)));
    KRAMessageIteratorPtr data = atData(message.get());
    for (auto _ : state)
        benchmark::DoNotOptimize(byLibrary(data.get()));
    // Items are iterations times services, so the 1, 16 and 1024 rows compare per item.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_HandLoop(benchmark::State& state)
{
    Message message = serviceList(int(state.range(0)));
    KRAMessageIteratorPtr data = atData(message.get());
    for (auto _ : state)
        benchmark::DoNotOptimize(byHand(data.get()));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_WalkFloor(benchmark::State& state)
{
    Message message = serviceList(int(state.range(0)));
    KRAMessageIteratorPtr data = atData(message.get());
    for (auto _ : state)
        benchmark::DoNotOptimize(walkOnly(data.get()));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_LibraryReader)->Arg(1)->Arg(16)->Arg(1024);
BENCHMARK(BM_HandLoop)->Arg(1)->Arg(16)->Arg(1024);
BENCHMARK(BM_WalkFloor)->Arg(1)->Arg(16)->Arg(1024);

bool sameWork()
{
    Message message = serviceList(16);
    KRAMessageIteratorPtr data = atData(message.get());
    // All three walks share one cursor in turn, so each must leave it at data for the next.
    std::vector<KRAService> library = byLibrary(data.get());
    std::vector<KRAService> hand = byHand(data.get());
    bool same = library.size() == 16 && hand.size() == 16 && walkOnly(data.get()) == 16;
    for (size_t i = 0; same && i < library.size(); ++i)
        same = library[i].name == hand[i].name;
    if (!same)
        fprintf(stderr, "the library's reader and the hand loop read different lists\n");
    return same;
}

} // namespace

int main(int argc, char** argv)
{
    return krabench::runComparison(argc, argv, sameWork);
}
