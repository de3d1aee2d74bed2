// The offline commands: render (PNG stills, sheets, strips) and bench.
#pragma once
int render_main(int argc, char** argv);
int bench_main(int argc, char** argv);
