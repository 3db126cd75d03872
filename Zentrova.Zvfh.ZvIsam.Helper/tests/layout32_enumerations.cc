// The enumerations stored in the engine's records keep their widths on a
// 32-bit build.
#include "Zentrova/Zvfh/ZvIsam/Enumerations.h"

namespace Zentrova::Zvfh::ZvIsam {

static_assert(sizeof(void*) == 4, "compiled for a 32-bit target");
static_assert(sizeof(IsamFileType) == 1 && alignof(IsamFileType) == 1);
static_assert(sizeof(IsamDataType) == 4 && sizeof(IsamKeyCompressedFlag) == 4 && sizeof(IsamDataCompressedFlag) == 4);
static_assert(sizeof(EncryptMethod) == 4 && sizeof(FormatNumber) == 4 && sizeof(OpenOp) == 4);

}  // namespace Zentrova::Zvfh::ZvIsam
