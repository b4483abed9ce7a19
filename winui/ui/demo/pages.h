#pragma once
// The demo's pages as XAML text: the shell with its sidebar, and one page
// per group of controls.
#include <string>

namespace demo {

std::u16string shellXaml();
std::u16string overviewXaml();
std::u16string layoutXaml();
std::u16string textXaml();
std::u16string inputsXaml();
std::u16string dialogsXaml();
std::u16string glyphsXaml();

}  // namespace demo
