/*
 * Turns snapshot calls into "snapshotm" commands and converts snapshot records and ids to and from
 * message elements. Each snapshot element holds an optional id and one package element, which the
 * package code of KRAPackageManagerAgent writes and reads. list and create read their answers
 * through KRASnapshotParser, which calls readParams. remove and update go through sendIds and read
 * no answer body.
 */
#include "lib/clients-content/KRASnapshotAgent.h"

#include "lib/clients-content/DRASnapshotInfo.h"
#include "lib/clients-content/KRAPackageManagerAgent.h"
#include "lib/clients-content/KRASnapshotParser.h"
#include "lib/clients-content/internal/ContentElements.h"
#include "lib/request/SerializeValue.h"
#include "msg/KRAMessageIterator.h"

#include <algorithm>
#include <memory>

using namespace kralib_content;

void SerializeSnapshot::operator()(const DRASnapshotInfo& snapshot)
{
    if (m_cursor.newChild(EL_SNAPSHOT, 0) != 0)
        return;
    // An empty id is left out; readSnapshot then keeps whatever id the record already had.
    if (!snapshot.id.empty())
        m_cursor.putValue(snapshot.id, EL_ID);
    KRAPackageManagerAgent::writePackage(&m_cursor, &snapshot.package);
    m_cursor.seekUp();
}

void SerializeSnapshotID::operator()(const std::string& id)
{
    SerializeValue(m_cursor, EL_ID)(id);
}

int readSnapshot(KRAMessageIterator* cursor, DRASnapshotInfo& snapshot)
{
    std::string id;
    if (cursor->getValue(&id, EL_ID) == 0)
        snapshot.id = id;
    // The record's own template: the package must be a "krtemplate".
    DRAPackage* package = &snapshot.package;
    // false: the package is the first "package" child of the snapshot element. Since a record is
    // given, an answer package of a different type fails with -1.
    return KRAPackageManagerAgent::readPackage(cursor, package, false);
}

int KRASnapshotParser::parse(KRARequestContext*, KRAMessageIterator* reply)
{
    if (!m_snapshots)
        return 0;
    return KRASnapshotAgent::readParams(reply, *m_snapshots, m_allowEmpty);
}

KRASnapshotAgent::KRASnapshotAgent(KRANodeGeneric* node)
    : KRARequestModificatorImpl<KRASnapshot>(node, "snapshotm")
{}

KRASnapshotAgent::~KRASnapshotAgent()
{}

int KRASnapshotAgent::list(std::vector<DRASnapshotInfo>* result)
{
    KRAMessageIteratorPtr it(beginCommand(EL_LIST, 0));
    // true: an empty snapshot list is a valid answer.
    return endCommandWithAnswer(new KRASnapshotParser(result, true));
}

int KRASnapshotAgent::create(const vptr_vector<DRAPackage>& packages,
                             std::vector<DRASnapshotInfo>* result)
{
    KRAMessageIteratorPtr it(beginCommand(EL_CREATE, 0));
    if (it)
        KRAPackageManagerAgent::writePackages(it.get(), packages);
    // false: create's answer must hold at least one snapshot, else -1.
    return endCommandWithAnswer(new KRASnapshotParser(result, false));
}

int KRASnapshotAgent::sendIds(int command, const std::vector<std::string>& ids)
{
    KRAMessageIteratorPtr it(beginCommand(command, 0));
    if (it)
        writeIds(it.get(), ids);
    return endCommand();
}

int KRASnapshotAgent::remove(const std::vector<std::string>& ids)
{
    return sendIds(EL_REMOVE, ids);
}

int KRASnapshotAgent::update(const std::vector<std::string>& ids)
{
    return sendIds(EL_UPDATE, ids);
}

int KRASnapshotAgent::writeParams(KRAMessageIterator* cursor,
                                  const std::vector<DRASnapshotInfo>& list)
{
    std::for_each(list.begin(), list.end(), SerializeSnapshot(*cursor));
    return 0;
}

int KRASnapshotAgent::readParams(KRAMessageIterator* cursor, std::vector<DRASnapshotInfo>& list,
                                 bool allowEmpty)
{
    if (cursor->firstChild(EL_SNAPSHOT) != 0)
        return allowEmpty ? 0 : -1;
    int result = 0;
    do {
        // Built in place and dropped again on failure, so only complete snapshots stay, after the
        // ones read before.
        list.emplace_back();
        result = readSnapshot(cursor, list.back());
        if (result != 0) {
            list.pop_back();
            break;
        }
    } while (cursor->nextSibling(EL_SNAPSHOT) == 0);
    cursor->seekUp();
    // Any reader failure is reported as -1.
    return result == 0 ? 0 : -1;
}

int KRASnapshotAgent::writeIds(KRAMessageIterator* cursor, const std::vector<std::string>& ids)
{
    std::for_each(ids.begin(), ids.end(), SerializeSnapshotID(*cursor));
    return 0;
}

int KRASnapshotAgent::readIds(KRAMessageIterator* cursor, std::vector<std::string>& ids)
{
    // Unlike readParams, having no "id" child always gives -1.
    if (cursor->firstChild(EL_ID) != 0)
        return -1;
    int result = 0;
    do {
        ids.emplace_back();
        // id 0 reads the value of the "id" element itself, and its result is returned as it is.
        result = cursor->getValue(&ids.back(), 0);
        if (result != 0) {
            ids.pop_back();
            break;
        }
    } while (cursor->nextSibling(EL_ID) == 0);
    cursor->seekUp();
    return result;
}
