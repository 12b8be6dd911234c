/*
 * Holds the defaults of a file record, its valid mask and its message form. setValid only adds
 * bits among the ten field bits. The writer puts nested records first and then every field. The
 * reader needs only the name and leaves any missing field as it was.
 */
#include "lib/clients-content/KRAFileType.h"

#include "lib/clients-content/internal/ContentElements.h"
#include "msg/KRAMessageIterator.h"

using namespace kralib_content;

namespace {

// The bits a record may carry: one per field after the name.
const uint32_t kAllValid = 0x3FF;

} // namespace

KRAFileType::KRAFileType()
    : type(0), mode(0), uid(0), gid(0), size(0), date(0), links(0), validMask(0)
{}

KRAFileType::~KRAFileType()
{}

void KRAFileType::setValid(ValidMask bits)
{
    // Example: 0x401 keeps only 0x1, so a bit outside the fields never enters the mask.
    validMask |= static_cast<uint32_t>(bits) & kAllValid;
}

int KRAValueSerializer<KRAFileType>::putValue(KRAMessageIterator* it, const KRAFileType& value)
{
    kraMessagePutVectorEx<KRAFileType*, FileTypeSerializer2>(it, value, EL_FILE, 0);
    it->putValueBase64(value.name, EL_NAME);
    it->putValue(value.type, EL_TYPE);
    it->putValue(value.mode, EL_MODE);
    it->putValue(value.user, EL_USER);
    it->putValue(value.group, EL_GROUP);
    it->putValue(value.uid, EL_UID);
    it->putValue(value.gid, EL_GID);
    it->putValueLongLong(value.size, EL_SIZE);
    it->putValueTime(value.date, EL_DATE);
    it->putValue(value.links, EL_LINKS);
    it->putValue(value.linkName, EL_LINK_NAME);
    return 0;
}

int KRAValueSerializer<KRAFileType>::getValue(KRAMessageIterator* it, KRAFileType* value)
{
    // Without a name the record is refused; every other field is optional.
    if (it->getValueBase64(&value->name, EL_NAME) != 0)
        return -1;
    it->getValue(&value->type, EL_TYPE);
    it->getValue(&value->mode, EL_MODE);
    it->getValue(&value->user, EL_USER);
    it->getValue(&value->group, EL_GROUP);
    it->getValue(&value->uid, EL_UID);
    it->getValue(&value->gid, EL_GID);
    it->getValueLongLong(&value->size, EL_SIZE);
    long date = 0;
    // The time is read as a long and narrowed into the 32-bit date field.
    if (it->getValueTime(&date, EL_DATE) == 0)
        value->date = static_cast<int32_t>(date);
    it->getValue(&value->links, EL_LINKS);
    it->getValue(&value->linkName, EL_LINK_NAME);
    return 0;
}

int FileTypeSerializer2::putValue(KRAMessageIterator* it, const KRAFileType* value)
{
    // Null entries of a list are skipped with success.
    if (!value)
        return 0;
    return KRAValueSerializer<KRAFileType>().putValue(it, *value);
}
