// The one definition of every interface identifier this client compares or hands out. The
// headers declare each identifier as a class member; defining them in more than one translation
// unit would break the link, defining none leaves them undefined.
#include <cstring>

#include "zorbel/vst3/sdk.h"

namespace Steinberg {
DEF_CLASS_IID(FUnknown)
DEF_CLASS_IID(IPluginBase)
DEF_CLASS_IID(IPluginFactory)
DEF_CLASS_IID(IPluginFactory2)
DEF_CLASS_IID(IPluginFactory3)
DEF_CLASS_IID(IBStream)
DEF_CLASS_IID(IPlugView)
DEF_CLASS_IID(IPlugFrame)
#if SMTG_OS_LINUX
namespace Linux {
DEF_CLASS_IID(IRunLoop)
DEF_CLASS_IID(ITimerHandler)
DEF_CLASS_IID(IEventHandler)
}  // namespace Linux
#endif
namespace Vst {
DEF_CLASS_IID(IComponent)
DEF_CLASS_IID(IAudioProcessor)
DEF_CLASS_IID(IEditController)
DEF_CLASS_IID(IEditController2)
DEF_CLASS_IID(IComponentHandler)
DEF_CLASS_IID(IUnitInfo)
DEF_CLASS_IID(IMidiMapping)
DEF_CLASS_IID(IHostApplication)
DEF_CLASS_IID(IParameterChanges)
DEF_CLASS_IID(IParamValueQueue)
DEF_CLASS_IID(IEventList)
}  // namespace Vst
}  // namespace Steinberg

namespace zorbel::vst3abi {

bool iidEqual(const void* iid, const Steinberg::FUID& id) {
  return iid != nullptr && std::memcmp(iid, id.toTUID(), sizeof(Steinberg::TUID)) == 0;
}

}  // namespace zorbel::vst3abi
