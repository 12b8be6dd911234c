/*
 * Turns a listing answer into a tree of file records. Each "file" element becomes a record
 * appended to its list. The element's own "file" children go into that record, which is itself a
 * list, and are read before its attributes. Every attribute found marks its valid bit. Recursion
 * fails with -1 past 256 levels, and each level returns the cursor to the element it started on.
 */
#include "lib/clients-content/KRAFilesParser.h"

#include "lib/clients-content/KRAFileType.h"
#include "lib/clients-content/internal/ContentElements.h"
#include "msg/KRAMessageIterator.h"

#include <memory>

using namespace kralib_content;

namespace {

// The message model refuses deeper trees; a reply claiming more is broken.
const int kMaxDepth = 256;

// Declared ahead because parseFile and parseFiles call each other.
int parseFiles(KRAFileList* list, KRAMessageIterator* it, int depth);

// The attributes present in the "file" element at the cursor, each marking
// its bit.
void readFields(KRAMessageIterator* it, KRAFileType* file)
{
    struct IntField {
        int id;
        int* field;
        KRAFileType::ValidMask bit;
    } ints[] = {{EL_TYPE, &file->type, KRAFileType::ValidType},
                {EL_MODE, &file->mode, KRAFileType::ValidMode}};
    for (const IntField& f : ints)
        if (it->getValue(f.field, f.id) == 0)
            file->setValid(f.bit);
    if (it->getValue(&file->user, EL_USER) == 0)
        file->setValid(KRAFileType::ValidUser);
    if (it->getValue(&file->group, EL_GROUP) == 0)
        file->setValid(KRAFileType::ValidGroup);
    IntField ids[] = {{EL_UID, &file->uid, KRAFileType::ValidUid},
                      {EL_GID, &file->gid, KRAFileType::ValidGid},
                      {EL_LINKS, &file->links, KRAFileType::ValidLinks}};
    for (const IntField& f : ids)
        if (it->getValue(f.field, f.id) == 0)
            file->setValid(f.bit);
    if (it->getValue(&file->linkName, EL_LINK_NAME) == 0)
        file->setValid(KRAFileType::ValidLinkName);
    if (it->getValueLongLong(&file->size, EL_SIZE) == 0)
        file->setValid(KRAFileType::ValidSize);
    long date = 0;
    if (it->getValueTime(&date, EL_DATE) == 0) {
        file->date = static_cast<int32_t>(date);
        file->setValid(KRAFileType::ValidDate);
    }
    // Each "offset" child adds one position; one that does not read as a 64-bit value is skipped.
    if (it->firstChild(EL_OFFSET) == 0) {
        do {
            long long offset = 0;
            if (it->getValueLongLong(&offset, 0) == 0)
                file->offsets.push_back(offset);
        } while (it->nextSibling(EL_OFFSET) == 0);
        it->seekUp();
    }
}

// One "file" element at the cursor, appended to list with its own tree.
int parseFile(KRAFileList* list, KRAMessageIterator* it, int depth)
{
    std::unique_ptr<KRAFileType> file(new KRAFileType);
    // A file element without a name is refused and adds nothing to the list.
    if (it->getValueBase64(&file->name, EL_NAME) != 0)
        return -1;
    file->validMask = 0;
    // Released into the list before its subtree is read, so a failure below leaves it there with
    // its fields unread.
    KRAFileType* kept = file.release();
    list->push_back(kept);
    if (parseFiles(kept, it, depth + 1) != 0)
        return -1;
    // The cursor is back on this file's element, since parseFiles ends where it started.
    readFields(it, kept);
    return 0;
}

// The "file" children of the cursor's element; the cursor ends where it
// started.
int parseFiles(KRAFileList* list, KRAMessageIterator* it, int depth)
{
    if (it->firstChild(EL_FILE) != 0)
        return 0;
    // The depth check runs only when children exist. The top files are read at depth 0, so a file
    // element 256 levels below them fails the whole parse.
    int result = depth >= kMaxDepth ? -1 : 0;
    while (result == 0) {
        result = parseFile(list, it, depth);
        if (result != 0 || it->nextSibling(EL_FILE) != 0)
            break;
    }
    it->seekUp();
    return result;
}

} // namespace

int KRAFilesParser::parse(KRARequestContext*, KRAMessageIterator* reply)
{
    // A fresh cursor from the reply, which the other overload takes over.
    return parse(m_out, reply->newIterator());
}

int KRAFilesParser::parse(KRAFileList* list, KRAMessageIterator* cursor)
{
    KRAMessageIteratorPtr owned(cursor);
    if (!owned)
        return -1;
    // A null list is no error, and the cursor is still released by owned.
    if (!list)
        return 0;
    return parseFiles(list, owned.get(), 0);
}
