# The program's window in plain Tcl/Tk: the same three widgets, sizes, colours and fonts.
wm title . "Upgrade FW Info Tools"
wm geometry . 476x406+[expr {([winfo screenwidth .] - 476) / 2}]+[expr {([winfo screenheight .] - 406) / 2}]
canvas .form_1 -width 10 -height 4
place .form_1 -x 0 -y 0 -width 476 -height 406
.form_1 configure -bg #efefef -highlightthickness 0
font create f4 -family Consolas -size 14 -weight bold -slant roman -underline 0 -overstrike 0
button .button_4 -text "Upgrade the system FW" -width 10 -height 4 -font f4
place .button_4 -x 39 -y 287 -width 300 -height 74
font create f7 -family Consolas -size 13 -weight bold -slant roman -underline 0 -overstrike 0
label .label_7 -text "FW info: unknown" -width 10 -height 4 -bg #ffffff -fg #eb0214 -anchor nw -relief flat -font f7
place .label_7 -x 35 -y 50 -width 415 -height 120
