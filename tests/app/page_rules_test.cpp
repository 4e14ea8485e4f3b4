// Rules every page of web/ keeps, read from the files themselves: no HTML
// or code is made from strings (text from a model, a capture or another
// person goes in as text nodes), and every page states its own content
// policy, since the window shell serves pages without the transport's
// header. The look page's scene frame is the one place that runs code it
// was handed, inside its sandbox; the vendored library is not ours.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path kWeb = fs::path(QUILLET_TESTS_DIR).parent_path() / "web";

struct Rule {
  const char* name;
  std::regex pattern;
};

// A name of these counts only where it is not part of a longer word, so
// "retrieval(", "evaluate(" and a policy's 'unsafe-eval' are no eval.
const std::vector<Rule>& rules() {
  static const std::vector<Rule> r = {
      {"innerHTML", std::regex(R"(innerHTML)")},
      {"outerHTML", std::regex(R"(outerHTML)")},
      {"insertAdjacentHTML", std::regex(R"(insertAdjacentHTML)")},
      {"document.write", std::regex(R"(document\s*\.\s*write)")},
      {"eval", std::regex(R"((^|[^A-Za-z0-9_$-])eval($|[^A-Za-z0-9_$-]))")},
      {"new Function", std::regex(R"((^|[^A-Za-z0-9_$])Function\s*\()")},
  };
  return r;
}

// The rules a line breaks.
std::vector<std::string> broken(const std::string& line) {
  std::vector<std::string> out;
  for (const auto& r : rules())
    if (std::regex_search(line, r.pattern)) out.push_back(r.name);
  return out;
}

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The scene frame of the look page runs the model's scene code as a
// function; nothing else is let off.
bool allowed(const fs::path& rel, const std::string& rule) {
  return rel == "look-kit.js" && rule == "new Function";
}

TEST(PageRules, TheCheckTellsHtmlAndCodeFromStringsFromLookalikes) {
  struct Case {
    const char* line;
    std::vector<std::string> breaks;
  };
  const Case cases[] = {
      {"node.innerHTML = text;", {"innerHTML"}},
      {"row.outerHTML=html", {"outerHTML"}},
      {"list.insertAdjacentHTML('beforeend', s)", {"insertAdjacentHTML"}},
      {"document.write(s)", {"document.write"}},
      {"document . writeln(s)", {"document.write"}},
      {"eval(code)", {"eval"}},
      {"window.eval (code)", {"eval"}},
      {"(0, eval)(code)", {"eval"}},
      {"eval?.(code)", {"eval"}},
      {"new Function('a', body)", {"new Function"}},
      {"const f = Function(body);", {"new Function"}},
      {"node.textContent = text;", {}},
      {"const hit = retrieval(x); page.evaluate(() => 1);", {}},
      {"script-src 'self' 'unsafe-eval'", {}},
      {"if (isFunction(x)) myFunction(x);", {}},
      {"typeof cb === \"function\"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(broken(c.line), c.breaks) << c.line;
}

TEST(PageRules, NoPageMakesHtmlOrCodeFromStrings) {
  ASSERT_TRUE(fs::is_directory(kWeb)) << kWeb;
  std::vector<std::string> found;
  size_t files = 0;
  for (auto it = fs::recursive_directory_iterator(kWeb); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path rel = fs::relative(it->path(), kWeb);
    if (it->is_directory() && rel == "vendor") {
      it.disable_recursion_pending();
      continue;
    }
    const std::string ext = it->path().extension().string();
    if (!it->is_regular_file() || (ext != ".js" && ext != ".mjs" && ext != ".html")) continue;
    ++files;
    std::istringstream lines(read(it->path()));
    std::string line;
    for (int n = 1; std::getline(lines, line); ++n)
      for (const auto& rule : broken(line))
        if (!allowed(rel, rule)) found.push_back(rel.string() + ":" + std::to_string(n) + ": " + rule);
  }
  EXPECT_GT(files, 10u) << "the pages were not found under " << kWeb;
  EXPECT_EQ(found, std::vector<std::string>{});
}

TEST(PageRules, EveryPageStatesAContentPolicyAndOnlyTheSceneFrameMayEvaluate) {
  const std::regex meta(R"re(<meta\s+http-equiv="Content-Security-Policy"\s+content="([^"]*)")re");
  std::set<std::string> pages;
  for (const auto& e : fs::directory_iterator(kWeb)) {
    if (e.path().extension() != ".html") continue;
    const std::string name = e.path().filename().string();
    pages.insert(name);
    const std::string html = read(e.path());
    std::smatch m;
    if (!std::regex_search(html, m, meta)) {
      ADD_FAILURE() << name << " has no content policy";
      continue;
    }
    const std::string policy = m[1];
    EXPECT_NE(policy.find("default-src"), std::string::npos) << name;
    EXPECT_NE(policy.find("object-src 'none'"), std::string::npos) << name;
    EXPECT_EQ(policy.find("'unsafe-eval'") != std::string::npos, name == "look-scene.html") << name << ": " << policy;
    // The policy comes before anything it governs.
    EXPECT_LT(size_t(m.position(0)), html.find("<script")) << name;
  }
  for (const char* panel : {"overlay.html", "sticky.html", "card.html", "quickask.html", "notch.html", "look.html"})
    EXPECT_TRUE(pages.count(panel)) << panel;
}

}  // namespace
