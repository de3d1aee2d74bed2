[playlist]
File1=track 2.mp3
Title1=Two
Length1=180
File2=track 10.mp3
File3=list.pls
File4=/music/sub/
NumberOfEntries=4
Version=2
