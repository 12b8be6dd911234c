// Moving a message tree into the binary form and back. The element readers
// and writers of the library address elements by dictionary number, which
// only the binary form serves; a tree of another form (XML, when libkraxml
// made it the process default) is read and written through a binary copy.
#pragma once

class KRAMessage;

namespace kralib_clients {

// True when message is of the binary form.
bool isBinaryForm(KRAMessage* message);
// A new empty binary message; null without memory.
KRAMessage* newBinaryMessage();
// A holder of message's tree in the binary form: a shared copy of a binary
// message, a converted one (through the text form) otherwise; null when the
// conversion fails. The caller releases it with destroy().
KRAMessage* binaryHolderOf(KRAMessage* message);
// A new message of the default form holding binary's tree: binary's own
// copy when that is the default form, a converted one otherwise.
KRAMessage* defaultFormOf(KRAMessage* binary);

} // namespace kralib_clients
