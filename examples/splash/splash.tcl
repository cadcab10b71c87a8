# Splash screen of the one-file demo: the banner image from the splash
# resources, the application's name, and the name of each file the launcher
# extracts (status_text). Centred on the screen area the launcher measured,
# else on the whole screen.
wm overrideredirect . 1
wm title . "Vandrel demo splash"
image create photo banner -data $_image_data
label .banner -image banner -borderwidth 0
label .title -text "Vandrel one-file demo" -font {Helvetica 14 bold}
label .status -textvariable status_text -width 48 -anchor w
set status_text "starting..."
pack .banner .title .status -fill x -padx 8 -pady 4
update idletasks
if {[info exists _vdl_screen_geometry]} {
    set x0 $_vdl_screen_geometry(x); set y0 $_vdl_screen_geometry(y)
    set sw $_vdl_screen_geometry(width); set sh $_vdl_screen_geometry(height)
} else {
    set x0 0; set y0 0; set sw [winfo screenwidth .]; set sh [winfo screenheight .]
}
wm geometry . +[expr {$x0 + ($sw - [winfo reqwidth .]) / 2}]+[expr {$y0 + ($sh - [winfo reqheight .]) / 2}]
