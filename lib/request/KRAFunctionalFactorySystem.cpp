/*
 * Defines the system factory base's destructor out of line here.
 */
#include "lib/request/KRAFunctionalFactorySystem.h"

KRAFunctionalFactorySystemBase::~KRAFunctionalFactorySystemBase()
{}
