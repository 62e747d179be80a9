/*
 * fileTestHelper.h --
 *
 *    Small helpers for the file library's tests.
 */
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace filetest {

/*
 * Runs body in a forked child and returns its verdict; failure text written
 * by the child comes back in *why. Used where a case needs a fresh process
 * (process-wide caches, credentials, resource limits).
 */
bool RunInChild(const std::function<bool(std::string *why)> &body,
                std::string *why);

/* Pending messages of this thread, formatted one per line; list reset. */
std::string TakeMessages();

/* The names File_ListDirectory gives for dir, sorted; empty on failure. */
std::vector<std::string> ListSorted(const std::string &dir);

std::string Slurp(const std::string &path);
void Spit(const std::string &path, const std::string &data);

} // namespace filetest
