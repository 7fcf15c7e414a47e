# Yocto recipe for discoveryd (copy into a layer as
# recipes-connectivity/discoveryd/discoveryd_1.0.0.bb). Not built here: no
# Yocto build runs on this project's machines; see README.md, "Yocto".
SUMMARY = "LAN discovery responder for edge devices"
HOMEPAGE = ""
LICENSE = "MIT"
LIC_FILES_CHKSUM = "file://LICENSE;md5=08ddb1361ea9d5dec8db1a9ee1abfe33"

# Where the integrator keeps the source: set both to the release wanted.
SRC_URI = "git://git.example.invalid/discoveryd.git;protocol=https;branch=main"
SRCREV = "${AUTOREV}"
S = "${WORKDIR}/git"

# cmake: the project's own install rules (executables, manual pages, the
# systemd unit, the sysctl file). update-rc.d or systemd: the init the image
# uses, by DISTRO_FEATURES.
inherit cmake update-rc.d systemd

EXTRA_OECMAKE = "-DBUILD_TESTING=OFF"

INITSCRIPT_NAME = "discoveryd"
INITSCRIPT_PARAMS = "defaults 80 20"
SYSTEMD_SERVICE:${PN} = "discoveryd.service"
SYSTEMD_AUTO_ENABLE = "enable"

do_install:append() {
    # The helpers the init scripts run: net.core.rmem_max, the log, the supervisor.
    install -d ${D}${libexecdir}/discoveryd
    install -m 0755 ${S}/packaging/init/rmem-max ${S}/packaging/init/log \
        ${S}/packaging/init/supervise ${D}${libexecdir}/discoveryd/
    if ${@bb.utils.contains('DISTRO_FEATURES', 'sysvinit', 'true', 'false', d)}; then
        install -d ${D}${sysconfdir}/init.d
        install -m 0755 ${S}/packaging/init/sysvinit/discoveryd ${D}${sysconfdir}/init.d/discoveryd
    fi
    # The project installs its unit below /lib/systemd/system; the image's
    # place is systemd_system_unitdir, and none without systemd.
    rm -rf ${D}/lib/systemd
    if ${@bb.utils.contains('DISTRO_FEATURES', 'systemd', 'true', 'false', d)}; then
        install -d ${D}${systemd_system_unitdir}
        install -m 0644 ${S}/packaging/discoveryd.service ${D}${systemd_system_unitdir}/
    fi
    rmdir --ignore-fail-on-non-empty ${D}/lib || true
}

FILES:${PN} += "${libexecdir}/discoveryd ${nonarch_libdir}/sysctl.d ${systemd_system_unitdir}"
# BusyBox's logger cuts lines of 1,023 bytes and more; util-linux's takes
# the service's longest (about 1,100 bytes) whole.
RRECOMMENDS:${PN} += "util-linux-logger"
