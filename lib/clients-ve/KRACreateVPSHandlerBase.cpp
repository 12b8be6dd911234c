/*
 * Drives VE creation as a chain of steps, one at a time. The constructor sets the pending steps:
 * create, set, start and install, plus node init and the master address check for a hardware node.
 * nextStep walks a fixed table and calls each step that requireInit reports as pending, until one
 * sends a request. That request's outcome comes back through handleError or handleDisconnect under
 * the operation lock. When the configuration step fails, doRollback leaves only the destroy step
 * and sends it. The handler owns its node copy, its configuration copy, the password copy and the
 * allocation request from the address check, and it keeps the caller's created flag up to date.
 */
#include "lib/clients-ve/KRACreateVPSHandlerBase.h"

#include "lib/clients-content/DRAPackage.h"
#include "lib/clients-content/DRAPackageManagerOptions.h"
#include "lib/clients-ve/AllocateResources.h"
#include "lib/clients-ve/ConvertPackages.h"
#include "lib/clients-ve/KRAResourceAgent.h"
#include "lib/internal/StepLock.h"
#include "lib/internal/SecretText.h"
#include "lib/request/KRAGlobalConfig.h"
#include "lib/request/KRAHWNodeGeneric.h"
#include "lib/request/KRAHWNodeManagement.h"
#include "lib/request/KRAPackageManager.h"
#include "lib/request/KRARequestContext.h"
#include "lib/request/KRAResourceParse.h"
#include "lib/request/KRATEM.h"
#include "lib/request/KRAVEAction.h"
#include "lib/vemodel/KRAVEAccess.h"
#include "lib/vemodel/KRAVEConfig.h"
#include "lib/vemodel/KRAVECore.h"

#include <memory>
#include <new>

using kralib_clients::underStepLock;

// Maps each step bit to the text used for progress and errors. The size 7 here and the 7 given to
// CreateVPSState must both equal the number of entries.
HashMap<int, const char*>::MapElem Map_CreateVPSState_Array[7] = {
    {KRACreateVPSHandlerBase::kInitNode, "init node"},
    {KRACreateVPSHandlerBase::kCheckIP, "check IP"},
    {KRACreateVPSHandlerBase::kCreateVE, "create VE"},
    {KRACreateVPSHandlerBase::kSetParameters, "set VE parameters"},
    {KRACreateVPSHandlerBase::kStartVE, "start VE"},
    {KRACreateVPSHandlerBase::kInstallTemplates, "install application templates"},
    {KRACreateVPSHandlerBase::kDestroyVE, "destroy VE"},
};

HashMap<int, const char*> CreateVPSState(Map_CreateVPSState_Array, 7);

namespace {

// A step's result when it needs no request: the next step runs at once.
constexpr int kNoRequest = 1;

// The error an unreachable master node gives in any step.
constexpr int kMasterConnectFailed = KRARequestContext::kRemoteConnectionError;

// Equals 1|2|4|8|16|32|1024 = 1087. doRollback's loop doubles from 1 while the step is at most
// 1087, so it visits the eleven values 1, 2, 4 … 1024, including the unused bits between 32 and
// 1024.
const int kAllSteps = KRACreateVPSHandlerBase::kInitNode | KRACreateVPSHandlerBase::kCheckIP |
                      KRACreateVPSHandlerBase::kCreateVE | KRACreateVPSHandlerBase::kSetParameters |
                      KRACreateVPSHandlerBase::kStartVE |
                      KRACreateVPSHandlerBase::kInstallTemplates |
                      KRACreateVPSHandlerBase::kDestroyVE;

// Null and empty both count as no name, so an OS template with an empty name hands the decision to
// the first template.
bool hasText(const char* text)
{
    return text != nullptr && *text != '\0';
}

} // namespace

// Only the last four steps start out pending; the init and check bits are set back separately.
KRACreateVPSHandlerBase::KRACreateVPSHandlerBase(KRATmpRequestContext* context,
                                                 KRANodeGeneric* node,
                                                 const KRACreateVPSParametersBase& params)
    : KRARequestComplexHandler(context, kCreateVE | kSetParameters | kStartVE | kInstallTemplates,
                               &CreateVPSState),
      m_node(node->copy()), m_veid(params.veid), m_useId(params.useId),
      m_config(params.config->copy()), m_hasPassword(params.password != nullptr), m_ips(params.ips),
      m_created(params.created), m_force(params.force), m_startVE(params.startVE),
      m_resources(nullptr)
{
    // The caller need not keep its password alive while the steps run.
    if (m_hasPassword)
        m_password = params.password;
    // The caller's flag reads false from the start. setParameters turns it true and destroyVE
    // turns it false again.
    setCreated(false);
    // Node init and the address check apply only to a hardware node, with force off, whose
    // configuration lists at least one address; every other creation starts at the create step.
    if (dynamic_cast<KRAHWNodeGeneric*>(m_node) && !m_force && m_config->ipAddresses.size() != 0)
        setStepBack(kInitNode | kCheckIP);
}

// Wipes the password copy before its memory goes. The node copy taken in the constructor is
// released with destroy() rather than delete.
KRACreateVPSHandlerBase::~KRACreateVPSHandlerBase()
{
    kralib_clients::wipeText(m_password);
    delete m_resources;
    delete m_config;
    m_node->destroy();
}

// The master-connection test comes first, so it applies in every step, the check step included.
// Only that case replaces the message; the check step's other rewrites keep the original message
// and change only the code.
void KRACreateVPSHandlerBase::handleError(const KRARequestErrorData& error)
{
    underStepLock(this, operationLock(), [this, &error] {
        // A copy is needed because the incoming record is const and the caller's error must stay
        // as it was.
        KRARequestErrorData rewritten(error);
        if (error.code == kMasterConnectFailed) {
            rewritten.code = kMasterUnreachable;
            rewritten.message = "Can't connect to master node";
        } else if (currentStep() == kCheckIP) {
            // Example: a check step that fails with code 5 reports code 1023 (kAddressRefused).
            // The -4 that handleDisconnect produces reports code 1024 (kMasterUnreachable).
            rewritten.code = error.code == -4 ? kMasterUnreachable : kAddressRefused;
        }
        KRARequestComplexHandler::handleError(rewritten);
    });
}

void KRACreateVPSHandlerBase::handleDisconnect()
{
    underStepLock(this, operationLock(), [this] {
        // The check's link to the master went: reported as the step's error
        // (-4), which handleError turns into an unreachable master.
        if (currentStep() == kCheckIP && !isUserFinish())
            KRARequestHandler::handleDisconnect();
        else
            KRARequestComplexHandler::handleDisconnect();
    });
}

// Step order comes from the table below, not from the bit values. kNoRequest lets the loop go on
// to the next pending step. Any other result, whether a send's result or reportError's, is
// returned at once and ends this call.
int KRACreateVPSHandlerBase::nextStep()
{
    typedef int (KRACreateVPSHandlerBase::*StepCall)();
    // The table is static and const and is shared by every handler. Its last entry makes destroy
    // the only step that can follow install.
    static const struct {
        int step;
        StepCall call;
    } order[] = {
        {kInitNode, &KRACreateVPSHandlerBase::initNode},
        {kCheckIP, &KRACreateVPSHandlerBase::checkIP},
        {kCreateVE, &KRACreateVPSHandlerBase::createVE},
        {kSetParameters, &KRACreateVPSHandlerBase::setParameters},
        {kStartVE, &KRACreateVPSHandlerBase::startVE},
        {kInstallTemplates, &KRACreateVPSHandlerBase::installTemplates},
        {kDestroyVE, &KRACreateVPSHandlerBase::destroyVE},
    };
    // Example: with only create and start pending, init, check and set are skipped. Create sends
    // and returns, and start waits for the next call.
    for (const auto& entry : order) {
        if (!requireInit(entry.step))
            continue;
        int result = (this->*entry.call)();
        if (result != kNoRequest)
            return result;
    }
    // No pending step sent anything, so the operation ends here and 0 is returned.
    userFinish();
    return 0;
}

// The base rollback always runs first. Only a failure in the configuration step goes further: it
// clears the pending steps by passing every bit to requireInit, sets destroy back and sends it at
// once.
bool KRACreateVPSHandlerBase::doRollback(const KRARequestErrorData& error)
{
    KRARequestComplexHandler::doRollback(error);
    // A failed create leaves the created flag false. A failed start or install leaves the VE in
    // place with the flag true, because setParameters set it before them.
    if (currentStep() != kSetParameters)
        return false;
    // The VE exists but is not what the caller asked for: only the destroy
    // step remains.
    for (int step = 1; step <= kAllSteps; step <<= 1)
        requireInit(step);
    // destroyVE clears the created flag before sending, so the caller sees false even while the
    // destroy is in flight.
    setStepBack(kDestroyVE);
    // A destroy that could not be sent already told the caller.
    if (nextStep() != 0)
        return true;
    // nextStep gave 0; true only if that did not end the operation.
    return !isUserFinish();
}

// A null object is passed through, so each caller's own null check still reports the missing
// interface. The chained calls register this handler as the asynchronous target and copy the log
// and progress options.
template <class Interface>
Interface* KRACreateVPSHandlerBase::prepared(Interface* object)
{
    if (object)
        object->async(this, nullptr)->log(logOption())->progress(progressOption());
    return object;
}

// params.created may be null; then the state is simply not reported.
void KRACreateVPSHandlerBase::setCreated(bool value)
{
    if (m_created)
        *m_created = value;
}

// A hardware node that is already initialised for this step skips the request; any other node
// always sends initNode. Unlike the later steps, this interface gets only the asynchronous target,
// not the log and progress options.
int KRACreateVPSHandlerBase::initNode()
{
    KRAHWNodeGeneric* hw = dynamic_cast<KRAHWNodeGeneric*>(m_node);
    if (hw && hw->isInited(kInitNode))
        return kNoRequest;
    // The proxy is owned here and freed when this step returns.
    std::unique_ptr<KRAHWNodeManagement> management(getKRAHWNodeManagement(m_node));
    if (!management)
        return reportError(-1, "no node management interface");
    management->async(this, nullptr);
    return management->initNode(1, 1);
}

// The check is skipped when the node is not a hardware node, or when no master can be read or its
// name is empty. Otherwise every configured address that parses goes into one allocation request,
// which is sent to the master through the resource agent.
int KRACreateVPSHandlerBase::checkIP()
{
    KRAHWNodeGeneric* hw = dynamic_cast<KRAHWNodeGeneric*>(m_node);
    std::string master;
    if (!hw)
        return kNoRequest;
    KRAGlobalConfig global(hw);
    if (global.getMaster(&master) != 0 || master.empty())
        return kNoRequest;
    // A repeated check replaces the previous request. The request is kept in a member rather than
    // on the stack, so it outlives this call; the destructor frees the last one.
    delete m_resources;
    m_resources = new (std::nothrow) AllocateResources;
    if (!m_resources)
        return reportError(-1, "out of memory");
    // Null or unparsable addresses are left out silently. If every address is left out, the
    // allocation is sent with an empty address list.
    for (auto it = m_config->ipAddresses.begin(); it != m_config->ipAddresses.end(); ++it) {
        unsigned int ip = 0;
        if (it->ip == nullptr || KRAResourceParse::strToIp(it->ip, &ip) != 0)
            continue;
        AllocateIPResource wanted;
        // Example: an address that parses to a nonzero value is sent fixed to that value; one that
        // parses to 0 is sent with fixed off.
        wanted.fixed = ip != 0;
        wanted.ip = ip;
        m_resources->ips.push_back(wanted);
    }
    KRAResourceAgent allocator(m_node);
    allocator.remote("master", false)->async(this, nullptr);
    return allocator.allocate(0, m_resources, true);
}

// params.veid must point somewhere: this step passes the pointer itself, and every later step
// dereferences it.
int KRACreateVPSHandlerBase::createVE()
{
    std::unique_ptr<KRAVEAction> vem(prepared(getKRAVEAction(m_node)));
    if (!vem)
        return reportError(-1, "no VE action interface");
    return vem->create(m_veid, m_useId, m_config->getOSTemplate(), m_force,
                       m_config->getVEPrivateVar(), m_config->getVERootVar());
}

// Substitutes the VE id into the hostname. It then sends the whole configuration against a freshly
// made empty previous configuration, together with the password copy (or null) and the caller's
// address list.
int KRACreateVPSHandlerBase::setParameters()
{
    const char* hostname = m_config->getHostname();
    if (hostname != nullptr) {
        std::string expanded(hostname);
        KRAVECore::veidSubstitute(*m_veid, expanded);
        // The configuration is rewritten only when the substitution actually changed the text.
        if (expanded != hostname)
            m_config->setHostname(expanded.c_str());
    }
    // Against an empty previous configuration every address is one to add.
    std::unique_ptr<KRAVEConfig> previous(KRAVEAccess::newVEConfig());
    if (!previous)
        return reportError(-1, "out of memory");
    std::unique_ptr<KRAVEAction> vem(prepared(getKRAVEAction(m_node)));
    if (!vem)
        return reportError(-1, "no VE action interface");
    // Set just before the send. From here on a failure of this step rolls back through destroyVE,
    // which is what clears the flag.
    setCreated(true);
    return vem->set(*m_veid, *m_config, m_hasPassword ? m_password.c_str() : nullptr, m_force,
                    previous.get(), m_ips, nullptr);
}

// Example: with no templates and startVE off, the step falls through. With any template, the VE is
// started whatever startVE says.
int KRACreateVPSHandlerBase::startVE()
{
    if (m_config->templates.size() == 0 && !m_startVE)
        return kNoRequest;
    std::unique_ptr<KRAVEAction> vem(prepared(getKRAVEAction(m_node)));
    if (!vem)
        return reportError(-1, "no VE action interface");
    return vem->start(*m_veid);
}

// Chooses the installer from one template name. A leading '.' sends every template to the package
// manager as krtemplate packages; any other name, or none, hands the whole list to the template
// manager.
int KRACreateVPSHandlerBase::installTemplates()
{
    const KRAOffsetArray<KRATemplate>& templates = m_config->templates;
    if (templates.size() == 0)
        return kNoRequest;
    // The OS template decides; a VE without one goes by its first template.
    KRATemplate os = m_config->getOSTemplate();
    // templates is known to be non-empty here, so begin() points at a real element.
    const char* deciding = hasText(os.name) ? os.name : templates.begin()->name;
    // Example: an OS template named ".base" selects the package manager. An OS template with no
    // name and a first template "web" selects the template manager.
    if (deciding != nullptr && deciding[0] == '.') {
        vptr_vector<DRAPackage> packages;
        ConvertPackages convert;
        for (auto it = templates.begin(); it != templates.end(); ++it)
            convert(packages, *it);
        std::unique_ptr<KRAPackageManager> manager(prepared(getKRAPackageManager(m_node)));
        if (!manager)
            return reportError(-1, "no package manager interface");
        return manager->install(*m_veid, packages, nullptr, DRAPackageManagerOptions(0));
    }
    std::unique_ptr<KRATEM> tem(prepared(getKRATEM(m_node)));
    if (!tem)
        return reportError(-1, "no template manager interface");
    return tem->add(*m_veid, templates, false, false);
}

// The last step in the table; it is only reached through doRollback, which sets it back.
int KRACreateVPSHandlerBase::destroyVE()
{
    std::unique_ptr<KRAVEAction> vem(prepared(getKRAVEAction(m_node)));
    if (!vem)
        return reportError(-1, "no VE action interface");
    // Cleared before the send, so the flag reads false even if the destroy itself fails later.
    setCreated(false);
    return vem->destroy(*m_veid);
}
