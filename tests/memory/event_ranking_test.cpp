// What the memory search lists over a fixed store of a few thousand
// captured events (Zipf words, times out of id order, some of them
// embedded): for each question of a table, the fused hits in their order,
// and each keyword's count and best hits in theirs. The figures were taken
// from the search as it ranked before its keyword side stopped reading
// every match, so any change to a ranking shows here.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "core/query_terms.h"
#include "memory_fixture.h"
#include "support/word_corpus.h"

namespace {

using memory_test::kDay;
using memory_test::kNow;
using memory_test::vec;

class EventRanking : public memory_test::MemoryTest {
 protected:
  void SetUp() override {
    MemoryTest::SetUp();
    testsupport::Rng rng{0x5EED};
    const testsupport::Zipf zipf(kWords, 1.07);
    std::vector<vector_store::EventRow> rows;
    std::vector<int64_t> embedded;
    for (int i = 0; i < kEvents; ++i) {
      std::string text;
      for (size_t n = 6 + rng.next() % 30; n > 0; --n) text += testsupport::syllable_word(zipf.draw(rng)) + " ";
      const int64_t at = kNow - static_cast<int64_t>(rng.next() % (60 * kDay));
      const int64_t id = event(text, at, i % 3 ? "Slack" : "Mail", i % 5 ? "Thread" : "Review");
      if (i % 6 == 0) {
        const float a = static_cast<float>(rng.unit()) * 2 - 1;
        rows.push_back({id, vec(a, std::sqrt(1 - a * a))});
        embedded.push_back(id);
      }
    }
    ASSERT_TRUE(vectors.upsert_many(rows));
    storage::mark_embedded(store, embedded, kNow);
  }

  static constexpr int kEvents = 3000;
  static constexpr size_t kWords = 2000;
};

std::string word(size_t rank) { return testsupport::syllable_word(rank); }

TEST_F(EventRanking, TheSameQuestionsListTheSameHitsInTheSameOrder) {
  struct Question {
    std::string text;
    bool period;
    // The fused hits, then per keyword "count: best ids".
    std::string fused;
    std::vector<std::string> terms;
  };
  const int64_t from = kNow - 9 * kDay, to = kNow - 2 * kDay;
  const std::vector<Question> questions = {
      {word(0) + " " + word(40),
       false,
       "731 1261 835 2627 1388 1041 2624 2005 1130 827 25 2293 2683 1538 1022 "
       "2638 2193 1569 669 738 1270 2156 688 707 1558 2964 366 1884 2003 263",
       {"2769: 1486 320 766 1591 2372 2319 1604 444 2343 1381 2191 2204 286 "
        "1737 1792 2065 2763 2409 2417 2300 2949 1484 2678 1481 2100 1601 1748 "
        "530 580 2313 2322 527 2449 76 731 2102 2632 865 1762 742 538 700 565 "
        "739 2467 2679 2687 1990 2027 2987",
        "220: 2156 1558 688 2624 1631 572 2964 1041 1130 1326 1390 1198 1261 "
        "669 2683 2003 1322 2419 1445 707 1599 738 1538 731 2125 758 2065 2627 "
        "2480 1531 1022 1555 2841 1388 2293 2363 1569 1086 366 2415 263 1270 "
        "827 2193 2005 25 2324 1884 2638 835"}},
      {word(3) + " " + word(150) + " " + word(700),
       false,
       "1807 2359 2147 2676 1625 1188 2217 649 109 2035 1675 1483 301 1225 "
       "2023 1075 43 1621 763 295 817 511 883 889 1879 1945 2911 349 2281 2767",
       {"1496: 1817 264 2187 1521 584 2880 2527 2299 492 991 1440 1549 688 "
        "1067 942 2982 902 1597 1307 947 1189 563 2863 539 677 9 312 853 92 "
        "1373 248 850 1441 1063 2994 171 73 1261 172 2117 2605 1959 1191 1747 "
        "444 1589 1104 1511 1267 2947",
        "53: 2875 70 414 1166 2783 2081 672 1025 1728 2060 2592 420 2378 2056 "
        "135 2317 2745 36 1707 2753 2283 1559 1807 2359 442 2834 2749 1940 "
        "2998 862 160 867 631 735 2538 657 1674 700 1467 2633 2057 924 1308 "
        "1764 2000 845 1927 480 2580 780",
        "6: 2676 1807 2147 1625 1188 2217"}},
      {word(25) + " " + word(90),
       true,
       "19 2377 1171 2491 307 2269 2616 1610 2586 1787 1194 1328 727 649 1435 "
       "2773 295 1465 529 2971 2719 289 2665 211 409 265 481 937 2635 2545",
       {"35: 598 1542 1891 1010 2662 890 233 2542 633 307 2390 2669 2301 2732 "
        "319 1362 332 1648 1239 1171 1356 338 2974 2491 2574 2277 524 2429 "
        "2458 1622 2269 1174 251 2318 1724",
        "10: 2616 1194 19 1610 2586 727 1171 1787 2377 1328"}},
      {word(8).substr(0, 4),
       false,
       "2994 1112 1850 1058 419 766 1331 2312 15 1549 309 1213 2301 327 2431 "
       "2156 2347 2412 2173 1428 2462 2968 820 222 2802 1073 1465 2394 30 2990",
       {"793: 1213 2640 2412 1414 1465 1112 222 2394 2869 1428 1331 766 2802 "
        "1495 1073 2173 1234 140 2347 2987 1561 327 2994 2301 1006 2462 30 "
        "2968 2431 1032 2338 2755 2844 2737 474 869 1850 1218 2312 1298 2156 "
        "1058 15 309 1549 419 820 1905 2990 2945"}},
      {word(12) + " " + word(1900),
       true,
       "890 259 2491 289 481 2533 649 1435 2971 2773 1465 19 295 529 2719 2665 "
       "211 409 307 265 2377 937 2635 2545 1123 2269 2320 1849 2953 2298",
       {"62: 1950 1262 1820 2823 1874 2932 1190 2835 1606 1217 2953 94 1827 "
        "2966 1653 1844 2533 347 777 2753 695 2049 272 2298 481 2834 368 661 "
        "2147 1849 2370 274 289 704 2899 2320 1867 1943 568 2751 1356 375 2974 "
        "1069 1535 1095 1299 624 2491 2862",
        "0: "}},
      {word(300) + "x " + word(55),
       false,
       "780 2320 2601 376 2729 2579 808 2147 2676 811 1535 2053 1353 2655 1882 "
       "2432 95 1625 2828 734 703 2288 2037 1489 2697 641 2268 2779 1188 1418",
       {"0: ",
        "149: 1682 2858 1329 2466 563 497 2153 2232 2450 83 1594 308 "
        "2160 602 384 1641 2296 1896 2451 1153 69 2158 1393 858 150 400 "
        "2437 443 2439 2141 1853 94 1665 835 633 2348 1740 186 4 1403 "
        "2209 16 2407 2164 1183 828 1946 2833 777 1503"}},
      {"zzqqzz",
       false,
       "2491 649 1675 1879 817 2773 2281 2449 1225 1483 1945 1621 1075 2023 "
       "883 301 763 2911 2035 511 2767 43 295 109 2359 889",
       {"0: "}},
  };
  for (const auto& q : questions) {
    memory_search::EventSearchOptions options{q.period, q.period ? from : 0, q.period ? to : 0, vec(0.6f, 0.8f), kNow};
    std::vector<int64_t> fused;
    for (const auto& e : commands::hybrid_events(store, vectors, q.text, options)) fused.push_back(e.id);
    std::vector<std::string> terms;
    for (const auto& term : memory_search::query_terms(q.text)) {
      const auto period = q.period ? std::optional(std::pair{from, to}) : std::nullopt;
      const auto found = storage::search_term(store, term, period, 50);
      std::vector<int64_t> ids;
      for (const auto& e : found.events) ids.push_back(e.id);
      terms.push_back(fmt::format("{}: {}", found.count, fmt::join(ids, " ")));
    }
    EXPECT_EQ(fmt::format("{}", fmt::join(fused, " ")), q.fused) << q.text;
    EXPECT_EQ(terms, q.terms) << q.text;
  }
}

}  // namespace
