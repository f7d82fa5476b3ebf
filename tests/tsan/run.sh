#!/usr/bin/env bash
# Builds the engine and its tests with ThreadSanitizer in a build tree of its own and runs the tests
# whose names say they exercise threads (the *Concurrent* / *Thread* cases).
set -euo pipefail
src="$1"; bin="$2"
export CCACHE_SLOPPINESS=time_macros
cmake -S "$src" -B "$bin" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_TSAN=ON \
      -DVELMORA_BUILD_JUCE=OFF -DVELMORA_BUILD_BENCH=OFF >/dev/null
targets=$(cd "$bin" && ninja -t targets all | sed -n 's/^\(dsp_[A-Za-z]*Test\): phony$/\1/p' | sort -u)
cmake --build "$bin" -j"$(nproc)" --target $targets >/dev/null
status=0
for t in $targets; do
    exe="$bin/tests/$t"
    filter='*Concurrent*:*Thread*:*WholeSet*'
    # Only run executables that contain such tests.
    if "$exe" --gtest_list_tests --gtest_filter="$filter" | grep -q '^  '; then
        echo "== $t"
        TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" "$exe" --gtest_filter="$filter" || status=1
    fi
done
exit $status
