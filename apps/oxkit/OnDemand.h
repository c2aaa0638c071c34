#pragma once
// Kit libraries that a command needs only for what they register when loaded
// (the foundation's archivable classes for `archive`, the value transformers
// for `transform`) are loaded by that command, not at start-up: they bring the
// storage layer and its HTTP stack, most of what a start-up would otherwise
// map. In a build with static kit libraries they are linked in whole and this
// does nothing.
//
//   std::string problem;
//   if (!oxkit::loadOnDemand(oxkit::OnDemand::Transformers, &problem))
//       std::cerr << "oxkit: " << problem << '\n';
//
// Failure text: "cannot load <soname>: <the dynamic loader's message>".
// Threading: any thread; a library is loaded once and never unloaded.

#include <string>

namespace oxkit {

enum class OnDemand { Foundation, Transformers };

bool loadOnDemand(OnDemand library, std::string* problem);

}  // namespace oxkit
