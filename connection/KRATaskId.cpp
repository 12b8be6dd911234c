#include "connection/KRATaskId.h"

#include "msg/KRAMessage.h"

#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <ctime>

namespace {

std::atomic<unsigned int> g_counter{0};

unsigned int randomField()
{
    unsigned int value;
    if (getrandom(&value, sizeof value, GRND_NONBLOCK) == (ssize_t)sizeof value)
        return value;
    // No entropy yet (early boot): the clock's nanoseconds and the pid still
    // keep processes apart.
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (unsigned int)now.tv_nsec ^ ((unsigned int)getpid() << 16);
}

} // namespace

void KRATaskId::generateID(std::string& out)
{
    char text[64];
    snprintf(text, sizeof text, "%xc%lxt%x", g_counter.fetch_add(1), (long)time(nullptr),
             randomField());
    out = text;
}

void KRATaskId::generateID()
{
    generateID(m_text);
}

int KRATaskId::setToMessage(KRAMessage* message)
{
    if (!message)
        return -1;
    if (m_text.empty())
        generateID();
    return message->setID(m_text);
}

int KRATaskId::getFromMessage(KRAMessage* message)
{
    if (!message)
        return -1;
    return message->getID(&m_text);
}
