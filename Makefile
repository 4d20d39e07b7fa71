# The VM images; dev.sh does the work.
.PHONY: vm-image vm-rootfs
vm-image:
	./dev.sh vm-image
vm-rootfs:
	./dev.sh vm-rootfs
