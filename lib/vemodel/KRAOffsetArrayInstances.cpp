// The typed offset arrays other libraries link against, built here once.
#include "lib/vemodel/KRABandwidth.h"
#include "lib/vemodel/KRACapability.h"
#include "lib/vemodel/KRAIPAddress.h"
#include "lib/vemodel/KRAInterfaceRate.h"
#include "lib/vemodel/KRAQOS.h"
#include "lib/vemodel/KRARawList.h"
#include "lib/vemodel/KRATemplate.h"
#include "lib/vemodel/KRAVMString.h"

// Instantiates iterator, const iterator and array for T once, here, for the code that declares
// them extern.
#define KRA_INSTANTIATE_OFFSET_ARRAY(T)            \
    template class KRAOffsetArrayIterator<T>;      \
    template class KRAOffsetArrayConstIterator<T>; \
    template class KRAOffsetArray<T>

// The same expansion follows for each listed item type.
KRA_INSTANTIATE_OFFSET_ARRAY(KRAVMString);
KRA_INSTANTIATE_OFFSET_ARRAY(KRAIPAddress);
KRA_INSTANTIATE_OFFSET_ARRAY(KRATemplate);
KRA_INSTANTIATE_OFFSET_ARRAY(KRADistribution);
KRA_INSTANTIATE_OFFSET_ARRAY(KRABandwidth);
KRA_INSTANTIATE_OFFSET_ARRAY(KRAInterfaceRate);
KRA_INSTANTIATE_OFFSET_ARRAY(KRARawValue);
KRA_INSTANTIATE_OFFSET_ARRAY(KRACapability);
KRA_INSTANTIATE_OFFSET_ARRAY(KRAQOS);
// For this complex array only the array template is instantiated, not its iterators.
template class KRAComplexOffsetArray<KRAInterfaceRate>;
