// The built library exports exactly the names of the export definition.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "build_paths.h"

namespace kavtest {
namespace {

// Only a line of exactly two fields, the second being '@' and at least one more character, is an
// entry: "  Foo @12" gives Foo and 12, while a lone EXPORTS is skipped. A file that can't be
// opened gives an empty set, which the test's size check rejects.
std::set<std::string> DefinitionNames(std::set<int>& ordinals) {
  // Entries are the lines "  <name> @<ordinal>" under EXPORTS.
  std::ifstream def(ExportDefinitionFile());
  std::set<std::string> names;
  std::string line;
  while (std::getline(def, line)) {
    std::istringstream fields(line);
    std::string name, ordinal, rest;
    if (!(fields >> name >> ordinal) || (fields >> rest) || ordinal.size() < 2 || ordinal[0] != '@') {
      continue;
    }
    names.insert(name);
    ordinals.insert(std::stoi(ordinal.substr(1)));
  }
  return names;
}

// The defined symbols of the library's dynamic symbol table, as the loader
// sees them.
std::set<std::string> ExportedNames(std::string& raw) {
  const std::string command = "'" + NmProgram() + "' -D --defined-only '" + LibraryFile() + "'";
  std::set<std::string> names;
  FILE* pipe = popen(command.c_str(), "r");
  // With no pipe the set stays empty, and the test reports the wanted names as missing.
  if (pipe == nullptr) return names;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
    raw += buffer;
    std::istringstream fields(buffer);
    std::string field, last;
    while (fields >> field) last = field;
    // nm prints the symbol name after address and type, so the last field is the name; a blank
    // line leaves it empty.
    if (!last.empty()) names.insert(last);
  }
  // pclose returns the command's wait status, so an nm that fails is reported as such, beside the
  // missing names it causes.
  EXPECT_EQ(pclose(pipe), 0) << command;
  return names;
}

std::string Join(const std::set<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += " " + name;
  return text;
}

TEST(ExportTable, IsExactlyTheExportDefinition) {
  std::set<int> ordinals;
  const std::set<std::string> wanted = DefinitionNames(ordinals);
  // Stops the test before the dereferences below when nothing was parsed. 26 distinct ordinals
  // with least 1 and greatest 26 leave no gap.
  ASSERT_EQ(wanted.size(), 26u);
  EXPECT_EQ(ordinals.size(), 26u);
  EXPECT_EQ(*ordinals.begin(), 1);
  EXPECT_EQ(*ordinals.rbegin(), 26);

  std::string raw;
  const std::set<std::string> exported = ExportedNames(raw);
  std::set<std::string> missing, extra;
  for (const std::string& name : wanted) {
    if (!exported.count(name)) missing.insert(name);
  }
  for (const std::string& name : exported) {
    if (!wanted.count(name)) extra.insert(name);
  }
  EXPECT_TRUE(missing.empty()) << "not exported:" << Join(missing) << "\n" << raw;
  EXPECT_TRUE(extra.empty()) << "exported beyond the definition:" << Join(extra) << "\n" << raw;
}

}  // namespace
}  // namespace kavtest
