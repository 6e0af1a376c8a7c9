# What `cmake --install` puts under the prefix, in the GNU layout: the programs in bin/, their
# helpers in lib/norvane/ (cmake/HelperLinks.cmake), and on Linux the desktop entry, icons,
# metainfo, man pages, completions and the publisher's unit under share/ and lib/. CPack makes the
# Debian package (and, in the Windows cross build, the command-line program's zip) of the same
# tree; scripts/package runs it.
set(NORVANE_LICENSE MIT)
set(NORVANE_MAINTAINER "Norvane maintainers <maintainers@users.noreply.c-seed-be9a9353.example>"
    CACHE STRING "The package's maintainer, as Debian's Maintainer field wants it")
# Nothing is published yet: the metainfo's homepage and screenshot links point here.
set(NORVANE_HOMEPAGE "https://norvane.invalid" CACHE STRING "The project's home page")
set(NORVANE_APPSTREAM_ID org.norvane.norvane)
set(NORVANE_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/norvane)

set(CPACK_PACKAGE_NAME norvane)
set(CPACK_PACKAGE_VENDOR "Norvane")
set(CPACK_PACKAGE_CONTACT "${NORVANE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "short, fresh list of working free proxies")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)

if(WIN32)
    # The zip of the command-line program: one statically linked norvane-cli.exe and its papers.
    install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/README.md DESTINATION .)
    set(CPACK_GENERATOR ZIP)
    set(CPACK_PACKAGE_FILE_NAME norvane-cli-${PROJECT_VERSION}-windows-x86_64)
    include(CPack)
    return()
endif()

set(NORVANE_SYSTEMD_UNITDIR lib/systemd/system CACHE STRING
    "Where norvane-serve.service goes, relative to the prefix or absolute")
# Debian's zsh does not search share/zsh/site-functions under /usr; its packages use
# vendor-completions (scripts/package sets it).
set(NORVANE_ZSH_COMPLETIONDIR ${CMAKE_INSTALL_DATADIR}/zsh/site-functions CACHE STRING
    "Where _norvane-cli goes, relative to the prefix or absolute")
set(_packaging ${PROJECT_SOURCE_DIR}/packaging)
set(_generated ${PROJECT_BINARY_DIR}/packaging)

# The dates in the generated files come from the last commit, so that a rebuild of the same
# source makes the same files (SOURCE_DATE_EPOCH first, as reproducible builds ask).
if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(_epoch $ENV{SOURCE_DATE_EPOCH})
else()
    execute_process(COMMAND git -C ${PROJECT_SOURCE_DIR} log -1 --format=%ct
        OUTPUT_VARIABLE _epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
if(NOT _epoch)
    set(_epoch 0)
endif()
set(ENV{SOURCE_DATE_EPOCH} ${_epoch})
string(TIMESTAMP NORVANE_RELEASE_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP NORVANE_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)

# Desktop entry, icon, metainfo.
install(FILES ${_packaging}/norvane.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${_packaging}/icons/norvane.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
# The PNGs are rendered from the SVG once and kept in the repository:
#   for s in 16 22 24 32 48 64 128 256 512; do rsvg-convert -w $s -h $s norvane.svg -o norvane-$s.png; done
foreach(_size 16 22 24 32 48 64 128 256 512)
    install(FILES ${_packaging}/icons/norvane-${_size}.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}x${_size}/apps RENAME norvane.png)
endforeach()
configure_file(${_packaging}/norvane.metainfo.xml.in ${_generated}/${NORVANE_APPSTREAM_ID}.metainfo.xml @ONLY)
install(FILES ${_generated}/${NORVANE_APPSTREAM_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# Man pages: scdoc sources, one file per section of the page (packaging/man/<page>/), joined in
# the order of their names, then compressed as Debian wants them (gzip -n: no name, no time).
find_program(SCDOC scdoc)
find_program(GZIP gzip)
if(SCDOC AND GZIP)
    set(_pages)
    foreach(_page norvane norvane-cli)
        file(GLOB _parts CONFIGURE_DEPENDS ${_packaging}/man/${_page}/*.scd)
        list(SORT _parts)
        set(_out ${_generated}/${_page}.1.gz)
        add_custom_command(OUTPUT ${_out}
            COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${_epoch}
                sh -c "cat \"$@\" | '${SCDOC}' | '${GZIP}' -9n > '${_out}'" sh ${_parts}
            DEPENDS ${_parts} VERBATIM
            COMMENT "Making the man page ${_page}(1)")
        list(APPEND _pages ${_out})
    endforeach()
    add_custom_target(man ALL DEPENDS ${_pages})
    install(FILES ${_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
    message(STATUS "scdoc or gzip not found: no man pages (scripts/bootstrap installs scdoc)")
endif()

# Shell completion for norvane-cli.
install(FILES ${_packaging}/completion/norvane-cli.bash
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME norvane-cli)
install(FILES ${_packaging}/completion/_norvane-cli DESTINATION ${NORVANE_ZSH_COMPLETIONDIR})

# The publisher as a service. ExecStart names the installed program, under the prefix given at
# install time (cmake --install --prefix), not the one configured.
install(CODE "
    set(NORVANE_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    configure_file(${_packaging}/norvane-serve.service.in ${_generated}/unit/norvane-serve.service @ONLY)")
install(FILES ${_generated}/unit/norvane-serve.service DESTINATION ${NORVANE_SYSTEMD_UNITDIR})

# Papers: the licence as Debian's copyright file, and a changelog, which Debian wants in every
# package.
configure_file(${_packaging}/copyright.in ${_generated}/copyright @ONLY)
configure_file(${_packaging}/changelog.in ${_generated}/changelog @ONLY)
add_custom_command(OUTPUT ${_generated}/changelog.gz
    COMMAND sh -c "'${GZIP}' -9n < '${_generated}/changelog' > '${_generated}/changelog.gz'"
    DEPENDS ${_generated}/changelog VERBATIM)
add_custom_target(changelog ALL DEPENDS ${_generated}/changelog.gz)
install(FILES ${_generated}/copyright ${_generated}/changelog.gz DESTINATION ${NORVANE_DOCDIR})

# The Debian package. dpkg-shlibdeps names the libraries' packages from the programs' own
# dependencies; the country table that `locdb build --iso` reads is recommended.
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${NORVANE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${NORVANE_HOMEPAGE}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The helpers in lib/norvane/ are private: no shlibs file of ours to look in.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_INSTALL_PREFIX}/${NORVANE_INSTALL_HELPERDIR})
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS tor-geoipdb)
# The maintainer scripts tell systemd of the unit. (CPack would write ldconfig calls of its own
# for any shared object under lib/; these take their place.)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${_packaging}/debian/postinst ${_packaging}/debian/prerm
    ${_packaging}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGE_DESCRIPTION
"Norvane downloads a compressed proxy feed over HTTP, draws SOCKS5 or HTTP
proxies from it at random, probes them with timed connects, keeps the ten
that answered, names each address's location from a local IP-location
database, and shows them in a sortable list. With verification on, every kept
proxy has fetched a judge's page through itself and is graded transparent,
anonymous or elite.
.
This package holds the Qt desktop program norvane, its command-line twin
norvane-cli (with the feed publisher and judge, norvane-cli serve, and its
service unit), their man pages and shell completion.")
include(CPack)
