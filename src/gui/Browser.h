// Opens the maker's web pages in the user's browser. A failure shows nothing.
#pragma once

#include <QString>

#include <functional>

namespace gui {

// The maker's pages. The site is the local feed publisher's host, so that every link of a fresh
// install points somewhere this machine controls.
inline const QString kSiteRoot = QStringLiteral("http://127.0.0.1:8086");
inline const QString kSiteRootSlash = kSiteRoot + QStringLiteral("/");
inline const QString kForumPage = kSiteRoot + QStringLiteral("/bbs");
inline const QString kDirectoryPage = kSiteRoot + QStringLiteral("/Addr");
inline const QString kHomePage = kSiteRoot + QStringLiteral("/norvane/");

// What the forum offers, shown on hover wherever a link opens kForumPage.
inline const QString kForumHint = QStringLiteral("Orlu时空论坛：代理交流、软件讨论、网络技术问答");

class Browser
{
public:
    // Asks the desktop to open url; the result is not looked at.
    static void open(const QString& url);

    // Test hook, GUI thread only: while set, urls go to the handler instead of the desktop.
    using Handler = std::function<void(const QString& url)>;
    static void setHandler(Handler handler);
};

} // namespace gui
