// The common footer: who made the software and how to reach them.
#pragma once

#include <string_view>

namespace tickets {

constexpr std::string_view kDevelopedBy = "Desenvolvido por:";
constexpr std::string_view kSoftwareHouse = "Zandova Sistemas - Fone: (11) 0000-0000";

}  // namespace tickets
