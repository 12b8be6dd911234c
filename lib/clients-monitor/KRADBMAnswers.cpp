/*
 * Parses the answers of the dbm commands, reading children of the reply element into references to
 * the caller's output. Every list reader follows one pattern: firstChild enters the first matching
 * child, the values are read, and nextSibling advances until no match remains. seekUp then returns
 * to the reply element, also on an early failure, so the cursor ends where it began. A parser
 * returns 0 for an accepted answer and -1 for a broken one.
 */
#include "lib/clients-monitor/KRADBMAnswers.h"

#include "lib/clients-monitor/KRADBMRecords.h"
#include "lib/clients-monitor/internal/DBMElements.h"
#include "lib/request/KRARequest.h"
#include "lib/request/KRARequestProgressData.h"
#include "msg/KRAMessageIterator.h"

using namespace kralib_dbm;

int KRAGetLogPathParser::parse(KRARequestContext*, KRAMessageIterator* reply)
{
    std::string path;
    // The path is read into a local first, so a failed read leaves the caller's string untouched.
    if (reply->getValue(&path, EL_LOG_PATH) != 0)
        return -1;
    // With a null target, the parser still requires that "log_path" is present.
    if (m_path)
        m_path->swap(path);
    return 0;
}

int KRATimeParser::parse(KRARequestContext*, KRAMessageIterator* reply)
{
    long when = 0;
    // A failed read is ignored and still returns 0.
    if (reply->getValueTime(&when, EL_DATE) == 0)
        m_time = static_cast<time_t>(when);
    return 0;
}

int KRAGetTopParser::parse(KRARequestContext*, KRAMessageIterator* reply)
{
    long long total = 0;
    // A missing total returns success with the result untouched and no sets read.
    if (reply->getValueLongLong(&total, EL_TOTAL) != 0)
        return 0;
    m_result.total = total;
    // A total with no "set" children is an accepted answer with zero sets.
    if (reply->firstChild(EL_SET) != 0)
        return 0;
    do {
        KRATopSet set;
        long long value = 0;
        // Both values are read from the set element that firstChild or nextSibling moved onto.
        if (reply->getValue(&set.veid, EL_VEID) != 0 ||
            reply->getValueLongLong(&value, EL_VALUE) != 0) {
            reply->seekUp();
            return -1;
        }
        set.value = value;
        m_result.sets.push_back(set);
    } while (reply->nextSibling(EL_SET) == 0);
    reply->seekUp();
    return 0;
}

namespace {

// The class names of one log_info; -1 when a class has no name (the classes
// read so far stay in log).
int readClasses(KRAMessageIterator* in, KRALogInfo& log)
{
    // No class children: 0 is returned and nothing is added.
    if (in->firstChild(EL_CLASS) != 0)
        return 0;
    do {
        std::string name;
        if (in->getValue(&name, EL_NAME) != 0) {
            in->seekUp();
            return -1;
        }
        log.classes.push_back(KRALogClass(name));
    } while (in->nextSibling(EL_CLASS) == 0);
    in->seekUp();
    return 0;
}

} // namespace

int KRALogInfoListParser::parse(KRARequestContext*, KRAMessageIterator* reply)
{
    // An answer without any "log_info" is broken, unlike an empty operations list.
    if (reply->firstChild(EL_LOG_INFO) != 0)
        return -1;
    do {
        KRALogInfo log;
        // The result is ignored, so a log without a VE list keeps an empty one.
        reply->getVEList(log.veIds, false);
        // A log without classes is still a log being collected: it is kept
        // with none, and the logs after it are read too.
        if (readClasses(reply, log) != 0) {
            reply->seekUp();
            return -1;
        }
        int period = 0;
        if (reply->getValue(&period, EL_PERIOD) == 0)
            log.period = period;
        // Each time field is assigned only when its read succeeded.
        long when = 0;
        if (reply->getValueTime(&when, EL_START_TIME) == 0)
            log.startTime = when;
        if (reply->getValueTime(&when, EL_END_TIME) == 0)
            log.endTime = when;
        m_logs.push_back(log);
    } while (reply->nextSibling(EL_LOG_INFO) == 0);
    reply->seekUp();
    return 0;
}

void KRAOpsListParser::readAll(KRAMessageIterator* in, std::vector<KRARequestProgressData>& out)
{
    if (in->firstChild(EL_PROGRESS) != 0)
        return;
    do {
        KRARequestProgressData record;
        KRARequest::parseProgress(in, &record);
        out.push_back(record);
    } while (in->nextSibling(EL_PROGRESS) == 0);
    in->seekUp();
}

int KRAOpsListParser::parse(KRARequestContext*, KRAMessageIterator* reply)
{
    // Always 0: no "progress" children is a valid, empty list.
    readAll(reply, m_operations);
    return 0;
}
