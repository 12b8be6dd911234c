/*
 * Opens one child per string, stores the string as a Base64 bytes value, then moves the cursor
 * back to the parent.
 */
#include "lib/clients-content/SerializeBase64Value.h"

#include "msg/KRAMessageIterator.h"

void SerializeBase64Value::operator()(const std::string& value)
{
    if (iterator.newChild(elementId, 0) != 0)
        return;
    iterator.putValueBase64(value, 0);
    iterator.seekUp();
}
