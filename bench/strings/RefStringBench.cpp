// RefString against std::string, measured in the same run:
//  - copying (and dropping) a shared 1 KiB string: one interlocked increment
//    and decrement against an allocation and a copy. Goal: at least 10 times faster.
//  - 100 000 appends of 16 bytes to a string reserved with growth hint 20 (as
//    the library collects a child's output). Goal: at most 1.5 times the time.
#include "strings/RefString.h"

#include <chrono>
#include <cstdio>
#include <string>

namespace {

const int rounds = 7;  // each measurement is the best of these
volatile char sink;    // keeps the copies from being optimised away

template <class Work>
double bestSeconds(Work work)
{
    double best = 1e9;
    for (int r = 0; r < rounds; ++r) {
        auto start = std::chrono::steady_clock::now();
        work();
        double taken = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (taken < best)
            best = taken;
    }
    return best;
}

const int copies = 2000000;

double refStringCopies()
{
    RefString source(std::string(1024, 'k').c_str());
    return bestSeconds([&] {
        for (int i = 0; i < copies; ++i) {
            RefString copy(source);
            sink = copy.c_str()[i & 1023];
        }
    });
}

double stdStringCopies()
{
    std::string source(1024, 'k');
    return bestSeconds([&] {
        for (int i = 0; i < copies; ++i) {
            std::string copy(source);
            sink = copy[i & 1023];
        }
    });
}

const int appends = 100000;
const char chunk[] = "0123456789abcdef";

double refStringAppends()
{
    return bestSeconds([] {
        RefString s;
        s.reserve(4096, 20);
        for (int i = 0; i < appends; ++i)
            s.append(chunk, 16);
        sink = s.c_str()[s.length() - 1];
    });
}

double stdStringAppends()
{
    return bestSeconds([] {
        std::string s;
        s.reserve(4096);
        for (int i = 0; i < appends; ++i)
            s.append(chunk, 16);
        sink = s[s.size() - 1];
    });
}

void report(const char* what, double own, double standard, double ratio, const char* goal, bool met)
{
    std::printf("%s\n  RefString %9.3f ms   std::string %9.3f ms   ratio %.2f (goal %s): %s\n", what, own * 1e3,
                standard * 1e3, ratio, goal, met ? "met" : "NOT MET");
}

} // namespace

int main()
{
    double ownCopies = refStringCopies();
    double stdCopies = stdStringCopies();
    report("2 000 000 copies of a shared 1 KiB string, each dropped at once", ownCopies, stdCopies,
           stdCopies / ownCopies, "std::string time / RefString time at least 10", stdCopies / ownCopies >= 10);

    double ownAppends = refStringAppends();
    double stdAppends = stdStringAppends();
    report("100 000 appends of 16 bytes (RefString reserved 4096 bytes with hint 20)", ownAppends, stdAppends,
           ownAppends / stdAppends, "RefString time / std::string time at most 1.5", ownAppends / stdAppends <= 1.5);
    return 0;
}
