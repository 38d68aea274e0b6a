# Benchmarks: the in-process serving figure (Google Benchmark) and the bare
# WebKitGTK window that the whole-program figures are compared with. Included
# from the top-level CMakeLists.txt only with -DFALAVO_BENCH=ON; scripts/bench
# builds and runs them.
find_package(benchmark REQUIRED)

add_executable(serve_bench host/bench/serve_bench.cpp)
target_link_libraries(serve_bench PRIVATE falavo_core falavo_web_bundle benchmark::benchmark)

# Plain C on purpose: the smallest program that shows the same page.
add_executable(bare_window host/bench/bare_window.c)
target_compile_options(bare_window PRIVATE -Wno-pedantic)
target_link_libraries(bare_window PRIVATE PkgConfig::GTK3 PkgConfig::WEBKIT)

# A learner's phrase spoken by speak_phrase: first play (cache empty) and cached.
add_executable(voice_bench host/bench/voice_bench.cpp)
target_link_libraries(voice_bench PRIVATE falavo_core benchmark::benchmark)
