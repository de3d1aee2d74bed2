// For tests only: the keys the visitor file holds, in the order a fresh
// file lists them.
#pragma once

int visitor_key_count();
const char* visitor_key(int index);
