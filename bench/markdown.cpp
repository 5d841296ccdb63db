// Markdown bench: how fast a large Assistant answer becomes the HTML (and the
// plain and RTF) put on the pasteboard.
//
//   build/bench/bench_markdown [runs=30] [answer_kib=512]
//
// Builds a realistic answer of about answer_kib KiB (headings, paragraphs with
// emphasis, links and code, nested lists, tables, fenced code), then times
// reading it, rendering HTML and the whole Markdown-to-HTML road, and prints
// the median of each with its throughput.
//
// The same program prints the renderings of any Markdown, to look at them:
//
//   build/bench/bench_markdown --print plain|html|rtf [--target "iTerm2"] < answer.md
#include "text/markdown.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "text/rich_text.h"

namespace {

using Clock = std::chrono::steady_clock;

// The number goes into the heading, the link address and the closing sentence, so no two sections
// are identical; the rest of the text is fixed.
std::string section(int n) {
  const std::string i = std::to_string(n);
  return "## Step " + i +
         ": setting up the *service* layer\n\n"
         "The **gateway** forwards each request to the `api` host, as described in "
         "[the guide](https://example.com/guide/" +
         i +
         "). Keep the budget under 4,000 ms; "
         "a slower reply falls back to the _raw_ transcript, and the user never waits.\n"
         "> Note: the token is minted once per session and cached for reuse.\n\n"
         "- Install the **client** library\n"
         "  - check the version with `client --version`\n"
         "  - update when it is older than 2.1\n"
         "- Configure the endpoint in `settings.json`\n"
         "- Restart the service\n\n"
         "1. Open the dashboard\n"
         "2. Choose *Keys* and create a new key\n"
         "3. Paste it into the form\n\n"
         "| Option | Default | Meaning |\n"
         "|---|:---:|---|\n"
         "| `timeoutMs` | 4000 | time budget of one call |\n"
         "| retries | 2 | attempts after a failure |\n"
         "| region | auto | where the request is served |\n\n"
         "```ts\n"
         "const reply = await client.cleanup({ text, timeoutMs: 4000 });\n"
         "if (!reply.ok) return fallback(text);\n"
         "```\n\n"
         "That is all for step " +
         i + "; the next one covers ~~old~~ new error handling.\n\n";
}

// Appends whole sections until the size is reached, so the result may run past `bytes` by less
// than one section, but a table or code fence is never cut in half.
std::string large_answer(std::size_t bytes) {
  std::string out = "# Integration guide\n\n";
  for (int n = 1; out.size() < bytes; ++n) out += section(n);
  return out;
}

// Times each call of `f` separately and returns the middle time, which a few slow runs hardly
// move. `runs` must be at least 1, since an empty vector has no middle element. For an even count
// the upper of the two middle values is taken: 30 runs give index 15.
template <typename F>
double median_ms(int runs, F&& f) {
  std::vector<double> ms;
  for (int r = 0; r < runs; ++r) {
    const auto t0 = Clock::now();
    f();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

// `bytes` is the size of the Markdown source in every call, also for the renderers, so the rates
// can be compared with each other. For example, 512 KiB in 10 ms is 0.5 MiB in 0.01 s, or 50
// MiB/s.
void report(const char* what, double ms, std::size_t bytes) {
  const double mib_per_s = (static_cast<double>(bytes) / (1024.0 * 1024.0)) / (ms / 1000.0);
  std::printf("%-22s %9.3f ms  %8.1f MiB/s\n", what, ms, mib_per_s);
}

int print_rendering(int argc, char** argv) {
  std::string_view as = argc > 2 ? argv[2] : "";
  std::string target = "TextEdit";
  // The name is read only when a fifth argument exists; `--target` without a name leaves
  // "TextEdit" in place. The HTML rendering takes no target.
  if (argc > 4 && std::string_view(argv[3]) == "--target") target = argv[4];
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::string markdown((std::istreambuf_iterator<char>(std::cin)),
                             std::istreambuf_iterator<char>());
  const auto doc = text::markdown::markdown_to_document(markdown);
  if (as == "plain") {
    std::cout << doc.render_plain_text(target) << '\n';
  } else if (as == "html") {
    std::cout << doc.render_html() << '\n';
  } else if (as == "rtf") {
    std::cout << doc.render_rtf(target) << '\n';
  } else {
    std::cerr << "usage: bench_markdown --print plain|html|rtf [--target NAME] < answer.md\n";
    return 2;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Checked before the numbers are read, because std::atoi would turn "--print" into 0 and start a
  // bench of one run.
  if (argc > 1 && std::string_view(argv[1]) == "--print") return print_rendering(argc, argv);

  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
  // Clamped to 1 while still an int: a negative number cast straight to std::size_t would become
  // an enormous size.
  const std::size_t kib =
      argc > 2 ? static_cast<std::size_t>(std::max(1, std::atoi(argv[2]))) : 512;
  const std::string answer = large_answer(kib * 1024);
  // Parsed once outside the timings, so the three render figures below cover rendering alone.
  const auto doc = text::markdown::markdown_to_document(answer);
  std::printf("answer: %zu bytes, %zu blocks; %d runs, medians\n", answer.size(), doc.blocks.size(),
              runs);

  std::size_t sink = 0;  // keeps the work from being optimised away
  report(
      "read markdown",
      median_ms(runs, [&] { sink += text::markdown::markdown_to_document(answer).blocks.size(); }),
      answer.size());
  report("render html", median_ms(runs, [&] { sink += doc.render_html().size(); }), answer.size());
  report("render plain", median_ms(runs, [&] { sink += doc.render_plain_text("Notes").size(); }),
         answer.size());
  report("render rtf", median_ms(runs, [&] { sink += doc.render_rtf("TextEdit").size(); }),
         answer.size());
  // Parses afresh in each run, so this figure covers reading, rendering and freeing the temporary
  // document.
  report(
      "markdown -> html",
      median_ms(runs,
                [&] { sink += text::markdown::markdown_to_document(answer).render_html().size(); }),
      answer.size());
  // Using the sum in the exit status makes it an observable result, so the timed calls feeding it
  // have to be carried out.
  return sink == 0 ? 1 : 0;
}
