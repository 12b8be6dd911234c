/*
 * Retrieves the operations history as a chain of steps: each nextStep call advances m_step before
 * sending its request, so the next answer resumes at the following step. The dbm answer fills
 * m_logPath, the size step fills m_fileSize and the read step fills m_contents; both file steps
 * use the connection kept by handleOk. The parse step appends to the caller's vector, and every
 * path ends in userFinish.
 */
#include "lib/clients-monitor/KRAGetOpsHandler.h"

#include "connection/KRAConnection.h"
#include "lib/clients-monitor/KRADBMAgent.h"
#include "lib/clients-monitor/internal/StoredFiles.h"
#include "lib/request/KRANodeGeneric.h"

using namespace kralib_dbm;

// Copies node so this handler holds a reference of its own, which the destructor releases.
KRAGetOpsHandler::KRAGetOpsHandler(KRATmpRequestContext* pending, KRANodeGeneric* node,
                                   const KRAOpsGetOptions& options,
                                   std::vector<KRARequestProgressData>* operations)
    : KRARequestComplexHandler(pending, 0, nullptr), m_node(node->copy()), m_options(options),
      m_connection(nullptr), m_fileSize(-1), m_operations(operations), m_step(kGetPath)
{}

KRAGetOpsHandler::~KRAGetOpsHandler()
{
    delete m_connection;
    m_node->destroy();
}

void KRAGetOpsHandler::handleOk()
{
    if (!m_connection)
        m_connection = getConnection();
    KRARequestComplexHandler::handleOk();
}

int KRAGetOpsHandler::nextStep()
{
    switch (m_step) {
    case kGetPath: {
        m_step = kGetSize;
        KRADBMAgent agent(m_node);
        agent.async(this, nullptr);
        return stepSent(this, agent.getOperations(m_options, &m_logPath));
    }
    case kGetSize:
        m_step = kRead;
        return stepSent(this, askFileSize(m_node, m_connection, this, m_logPath, &m_fileSize));
    case kRead:
        m_step = kParse;
        return stepSent(
            this, askFileRead(m_node, m_connection, this, m_logPath, m_fileSize, &m_contents));
    case kParse:
        m_step = kDone;
        if (parseOperationsFile(m_contents, *m_operations) != 0)
            doRollback(parseErrorData());
        break;
    case kDone: break;
    }
    userFinish();
    return 0;
}
