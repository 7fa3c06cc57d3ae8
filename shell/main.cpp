/*
 * Entry point that hands the whole program to orvane::run.
 */
#include "app.hpp"

int main() {
    orvane::run();
}
