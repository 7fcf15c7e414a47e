################################################################################
#
# discoveryd
#
# Copy with Config.in into package/discoveryd/ of a Buildroot tree (or an
# external tree) and source it from package/Config.in. Not built here: no
# Buildroot build runs on this project's machines; see README.md, "Buildroot".
#
################################################################################

DISCOVERYD_VERSION = 1.0.0
# Where the integrator keeps the source: set both to the release wanted.
DISCOVERYD_SITE = https://git.example.invalid/discoveryd.git
DISCOVERYD_SITE_METHOD = git
DISCOVERYD_LICENSE = MIT
DISCOVERYD_LICENSE_FILES = LICENSE
DISCOVERYD_CONF_OPTS = -DBUILD_TESTING=OFF

# The helpers the init script runs: net.core.rmem_max, the log, the supervisor.
# The project's install rules also put a systemd unit below /lib/systemd: kept
# only where systemd is the init.
define DISCOVERYD_INSTALL_HELPERS
	$(INSTALL) -D -m 0755 $(@D)/packaging/init/rmem-max \
		$(TARGET_DIR)/usr/libexec/discoveryd/rmem-max
	$(INSTALL) -D -m 0755 $(@D)/packaging/init/log \
		$(TARGET_DIR)/usr/libexec/discoveryd/log
	$(INSTALL) -D -m 0755 $(@D)/packaging/init/supervise \
		$(TARGET_DIR)/usr/libexec/discoveryd/supervise
	$(if $(BR2_INIT_SYSTEMD),,rm -f $(TARGET_DIR)/lib/systemd/system/discoveryd.service)
endef
DISCOVERYD_POST_INSTALL_TARGET_HOOKS += DISCOVERYD_INSTALL_HELPERS

# BusyBox init (and SysV init) run /etc/init.d/S??* from rcS.
define DISCOVERYD_INSTALL_INIT_SYSV
	$(INSTALL) -D -m 0755 $(@D)/packaging/init/busybox/S50discoveryd \
		$(TARGET_DIR)/etc/init.d/S50discoveryd
endef

define DISCOVERYD_INSTALL_INIT_SYSTEMD
	$(INSTALL) -D -m 0644 $(@D)/packaging/discoveryd.service \
		$(TARGET_DIR)/usr/lib/systemd/system/discoveryd.service
endef

$(eval $(cmake-package))
