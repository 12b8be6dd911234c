/*
 * Starts unregistered at index -1, without names, and listed.
 */
#include "lib/vemodel/KRAQOSDefinition.h"

KRAQOSDefinition::KRAQOSDefinition()
    : m_index(-1), m_complexity(0), m_lowerName(nullptr), m_upperName(nullptr), m_unlisted(false)
{}
