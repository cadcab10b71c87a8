// Stand-in runtime: what makes one flavour, chosen by STANDIN_VERSION. The
// exports of the flavour are listed by tests/standin/CMakeLists.txt.
#include "standin_runtime.h"

#ifndef STANDIN_VERSION
#error "STANDIN_VERSION must be defined"
#endif

#if STANDIN_VERSION < 308 || STANDIN_VERSION > 314
#error "unsupported STANDIN_VERSION"
#endif

namespace standin {

#if STANDIN_VERSION <= 309
const Layout LAYOUT = {STANDIN_VERSION == 308 ? 360u : 392u,
                       {12, 16, 20, 24, 144, 160, 168, 172, 184, 188, 248},
                       {104, 240},
                       {88, 112, 128, 256}};
#elif STANDIN_VERSION == 310
const Layout LAYOUT = {400, {12, 16, 20, 24, 152, 172, 180, 184, 196, 200, 280}, {248, 264}, {104, 120, 136, 288}};
#elif STANDIN_VERSION <= 312
const Layout LAYOUT = {432, {12, 16, 20, 24, 168, 188, 196, 200, 212, 216, 304}, {272, 288}, {120, 136, 152, 312}};
#else
const Layout LAYOUT = {456, {12, 16, 20, 24, 168, 188, 196, 200, 212, 216, 312}, {280, 296}, {120, 136, 152, 320}};
#endif

const bool HAS_INITCONFIG = STANDIN_VERSION >= 314;

} // namespace standin
