// Bytes from a director taken as the answer of the template operator, read
// with the cursor on the answer's operator element (the first child of
// data) by the five template parsers, the configuration reader, the package
// run reader and the template reader. Invariants: nothing crashes or leaks,
// and the output lists only grow.
//
// Input: byte 0 seeds the records the parsers start from (bit 0: the
// package run needs versions); the rest is the reply packet.
#include "FuzzSupport.h"
#include "lib/clients-content/KRAPackageInfo.h"
#include "lib/clients-content/KRATEMAgent.h"
#include "lib/clients-content/KRATEMAnswers.h"
#include "lib/clients-content/KRATemplateConfigInfo.h"
#include "lib/request/KRASimpleTypeParser.h"
#include "msg/KRAMessage.h"
#include "msg/KRAMessageIterator.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using kfuzz::check;
using kfuzz::operatorElement;

const int kPackage = 1295;
const int kVeid = 1002;
const int kConfig = 1185;

void readListings(KRAMessage* reply, uint8_t seed)
{
    std::vector<KRAPackageInfo> infos(seed % 2);
    size_t before = infos.size();
    KRAMessageIteratorPtr at(operatorElement(reply));
    if (!at)
        return;
    KRAPackageInfoListParser(&infos).parse(nullptr, at.get());
    check(infos.size() >= before, "the listing shrank");
    KRAMessageIteratorPtr again(operatorElement(reply));
    KRAPackageInfoListParser(nullptr).parse(nullptr, again.get());

    std::vector<int> veids(seed % 3);
    before = veids.size();
    KRAMessageIteratorPtr ids(operatorElement(reply));
    KRASimpleTypeListParser<int>(veids, kVeid, false).parse(nullptr, ids.get());
    check(veids.size() >= before, "the VE list shrank");

    KRAOffsetArray<KRADistribution> distributions;
    if (seed & 2)
        distributions.push_back(KRADistribution("kept", "1"));
    unsigned int held = distributions.size();
    KRAMessageIteratorPtr dist(operatorElement(reply));
    KRAGetDistributionParser(distributions).parse(nullptr, dist.get());
    check(distributions.size() >= held, "the distribution list shrank");
}

void readConfigs(KRAMessage* reply, uint8_t seed)
{
    KRATemplateConfigInfo config;
    if (seed & 4)
        config.packages.emplace("kept", KRAPackage("kept", 1));
    size_t before = config.packages.size();
    KRAMessageIteratorPtr at(operatorElement(reply));
    if (!at)
        return;
    KRAGetTemplateConfigParser(&config).parse(nullptr, at.get());
    check(config.packages.size() >= before, "the packages shrank");
    KRAMessageIteratorPtr null(operatorElement(reply));
    KRAGetTemplateConfigParser(nullptr).parse(nullptr, null.get());
    // The configuration form read where the cursor stands, too.
    KRAMessageIteratorPtr here(operatorElement(reply));
    KRATemplateConfigInfo direct;
    KRATEMAgent::parseTEMConfig(here.get(), direct);

    std::string qlix;
    KRAMessageIteratorPtr q(operatorElement(reply));
    KRAQLIXConfigParser(&qlix).parse(nullptr, q.get());
}

void readTemplates(KRAMessage* reply, uint8_t seed)
{
    KRAMessageIteratorPtr at(operatorElement(reply));
    if (!at)
        return;
    KRATemplate item;
    std::string name;
    std::string version;
    KRATEMAgent::deserializeTemplate(at.get(), &item, name, version, kPackage);
    KRATEMAgent::deserializeTemplate(at.get(), &item, name, version, 0);
    KRATEMAgent::deserializeTemplate(at.get(), &item, name, version, kConfig);

    KRAMessageIteratorPtr run(operatorElement(reply));
    if (run->firstChild(kPackage) != 0)
        return;
    KRAOffsetArray<KRATemplate> templates;
    KRATEMAgent::parseTEMPkgList(*run, templates, (seed & 1) != 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    KRAMessage* reply = kfuzz::messageFromBytes(data, size, 1);
    if (!reply)
        return 0;
    readListings(reply, data[0]);
    readConfigs(reply, data[0]);
    readTemplates(reply, data[0]);
    reply->destroy();
    return 0;
}
