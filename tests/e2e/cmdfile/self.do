DO self.do
