/*
 * Defines the agent factory base's destructor out of line in this library.
 */
#include "lib/request/KRAFunctionalFactoryAgent.h"

KRAFunctionalFactoryAgentBase::~KRAFunctionalFactoryAgentBase()
{}
