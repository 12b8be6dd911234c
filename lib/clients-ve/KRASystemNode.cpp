/*
 * Keeps a remote machine's password wiped from memory whenever a KRASystemNode drops it, and
 * writes or reads the address and login as child elements. Assignment and setPassword wipe the old
 * text before overwriting it, and the destructor wipes it last. The reader decodes into a local,
 * copies that through setPassword, then wipes the local.
 */
#include "lib/clients-ve/KRASystemNode.h"

#include "lib/clients-ve/internal/ClientElements.h"
#include "lib/internal/SecretText.h"

using kralib_clients::wipeText;

KRASystemNode& KRASystemNode::operator=(const KRASystemNode& other)
{
    // Self-assignment is skipped because setPassword would wipe the very text it is about to copy.
    if (this != &other) {
        ip = other.ip;
        user = other.user;
        setPassword(other.password);
    }
    return *this;
}

KRASystemNode::~KRASystemNode()
{
    wipeText(password);
}

void KRASystemNode::setPassword(const std::string& text)
{
    wipeText(password);
    password = text;
}

int KRAValueSerializer<KRASystemNode>::putValue(KRAMessageIterator* it, const KRASystemNode& node)
{
    if (it->newChild(KRA_EL_ADDRESS, 0) == 0) {
        it->putValue(node.ip, KRA_EL_IP);
        it->seekUp();
    }
    if (it->newChild(KRA_EL_LOGIN, 0) == 0) {
        it->putValue(node.user, KRA_EL_USER);
        it->putValueBase64(node.password, KRA_EL_PASSWORD);
        it->seekUp();
    }
    return 0;
}

int KRAValueSerializer<KRASystemNode>::getValue(KRAMessageIterator* it, KRASystemNode* node)
{
    if (it->seek(KRA_EL_ADDRESS) != 0)
        return -1;
    int result = it->getValue(&node->ip, KRA_EL_IP) == 0 ? 0 : -1;
    it->seekUp();
    // A missing login is not an error: the address is enough, and user and password keep their
    // values.
    if (result != 0 || it->seek(KRA_EL_LOGIN) != 0)
        return result;
    it->getValue(&node->user, KRA_EL_USER);
    std::string password;
    if (it->getValueBase64(&password, KRA_EL_PASSWORD) == 0)
        node->setPassword(password);
    // Wiped whether or not decoding succeeded.
    wipeText(password);
    it->seekUp();
    return 0;
}
