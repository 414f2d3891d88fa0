# Sourced by the example runners: sets up the default simulated scanner (a
# QV610 on a fake USB tree) in the folder $1 and exports the environment
# the library and the simulated device library read.
vexa_sim_env() {
  local work=$1
  mkdir -p "$work/usb/usb1" "$work/usb/1-1" "$work/tmp"
  printf '1d6b\n' >"$work/usb/usb1/idVendor"
  printf '0002\n' >"$work/usb/usb1/idProduct"
  printf '09\n' >"$work/usb/usb1/bDeviceClass"
  printf '2f4e\n' >"$work/usb/1-1/idVendor"
  printf '0610\n' >"$work/usb/1-1/idProduct"
  printf '00\n' >"$work/usb/1-1/bDeviceClass"
  printf '480\n' >"$work/usb/1-1/speed"
  export VEXA_USB_ROOT="$work/usb" TMPDIR="$work/tmp/" VEXA_WINDIR="$work" VEXA_SIM_MODEL= VEXA_SIM_DECK=
}
