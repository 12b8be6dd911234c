/*
 * Runs one operator in the calling process: it gets its own loop, any configuration, a
 * once-accesser on fd and its start hooks; then its loop runs until it stops, and it is deleted.
 */
#include "runtime/core/internal/OperatorProcess.h"

#include "connection/KRAEventLoop.h"
#include "runtime/core/KRAAccesserOnce.h"
#include "runtime/core/KRAOperator.h"

#include <cstdio>

namespace kra_process {

void runOperator(KRAOperator* op, int fd, KRAMessage* configuration)
{
    KRAEventLoop* loop = new KRAEventLoop(op->getID());
    op->setLoop(loop);
    loop->destroy();
    if (configuration) {
        op->setConfiguration(configuration);
        op->reconfigure();
    }
    op->initAccesser(new KRAAccesserOnce(fd, op, 1));
    op->initAll();
    op->getLoop()->loop();
    delete op;
    fflush(nullptr);
}

} // namespace kra_process
