// lprgate: the console's messages in Chinese and English. Handlers write
// their messages in English; the table below gives each its Chinese form,
// and translateReply puts it in on the way out when the request prefers
// Chinese (Accept-Language, or the page's own choice sent the same way).
#ifndef LPRGATE_HTTP_MESSAGES_H
#define LPRGATE_HTTP_MESSAGES_H

#include <httplib.h>

#include <string>

// True when the request's Accept-Language ranks a Chinese tag (zh, zh-CN,
// ...) above every English one.
bool prefersChinese(const std::string& acceptLanguage);
// The message in the language asked for: English as it is, Chinese from
// the table (a message the table lacks stays English).
std::string localMessage(const std::string& english, bool chinese);
// Every English message the table knows, for tests.
int messageCount();
const char* messageEnglish(int i);

// The post-routing step: "error" and "meaning" of a JSON answer in the
// request's language.
void translateReply(const httplib::Request& req, httplib::Response& res);

#endif
