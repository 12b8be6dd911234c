// The node's direct access as the default one over a node tree, for tests
// that need the node configuration and VE files really read and rewritten.
#pragma once

#include "sys/support/SysRoot.h"

#include "lib/VocabularyTestSupport.h"
#include "sys/ve/VEDirectLinux.h"

#include <gtest/gtest.h>

#include <string>

namespace krasystest {

inline std::string globalParameter(const std::string& id, const std::string& children = "")
{
    return voctest::parameter(id, "<category>kr_global</category>" + children);
}

// Makes the node's direct access the default one over a vocabulary that,
// when withGlobal, lists the node-wide parameters a test sets.
inline void useDirectAccess(SysRoot& node, bool withGlobal = true)
{
    const std::string confDir = voctest::startAgentAt(node.path());
    std::string parameters = voctest::category("qos") + voctest::category("kr_global") +
                             voctest::parameter("vocversion", "<data>4.0.0</data>") +
                             voctest::parameter("KMEMSIZE", "<category>qos</category>");
    if (withGlobal)
        parameters += globalParameter("ve_root") + globalParameter("ve_private") +
                      globalParameter("lockdir", "<data>0</data>") +
                      globalParameter("logfile", "<data>1</data>") +
                      globalParameter("ve0cpuunits") + globalParameter("krprivrange");
    ASSERT_EQ(voctest::vocabularyOf(voctest::vocabularyText(parameters))
                  ->saveToFile(confDir + "/kragent.voc.linux"),
              0);
    ASSERT_EQ(KRAVEAccess::direct()->construct(), 0);
    ASSERT_EQ(KRAVEAccess::setDefaultAccess(typeid(VEDirectLinux)), 0);
}

} // namespace krasystest
