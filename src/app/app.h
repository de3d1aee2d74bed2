#pragma once
int app_main(int argc, char** argv);
